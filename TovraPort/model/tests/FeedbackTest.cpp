// The sounds: one fixed sound and volume per cue, and silence when there is nothing to play them on.
#include <QtTest>

#include "Feedback.h"

using tovra::Feedback;
using Cue = Feedback::Cue;

class FeedbackTest : public QObject {
    Q_OBJECT

  private slots:
    void soundTable_data() {
        QTest::addColumn<int>("cue");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("event");
        QTest::addColumn<float>("volume");
        QTest::addColumn<bool>("alert");
        QTest::newRow("opened") << int(Cue::opened) << "Tink"
                                << "message" << 0.22F << false;
        QTest::newRow("copied") << int(Cue::copied) << "Morse"
                                << "screen-capture" << 0.15F << false;
        QTest::newRow("revealed") << int(Cue::revealed) << "Purr"
                                  << "dialog-information" << 0.2F << false;
        QTest::newRow("closed") << int(Cue::closed) << "Bottle"
                                << "complete" << 0.22F << false;
        QTest::newRow("forceClosed") << int(Cue::forceClosed) << "Basso"
                                     << "trash-empty" << 0.25F << false;
        QTest::newRow("failed") << int(Cue::failed) << ""
                                << "bell" << 1.0F << true;
    }

    void soundTable() {
        QFETCH(int, cue);
        QFETCH(QString, name);
        QFETCH(QString, event);
        QFETCH(float, volume);
        QFETCH(bool, alert);
        const Feedback::Sound& sound = Feedback::sound(Cue(cue));
        QCOMPARE(QString::fromUtf8(sound.name.data(), sound.name.size()), name);
        QCOMPARE(QString::fromUtf8(sound.eventId.data(), sound.eventId.size()), event);
        QCOMPARE(sound.volume, volume);
        QCOMPARE(sound.systemAlert, alert);
    }

    void decibels() {
        QVERIFY(qAbs(Feedback::decibels(1.0F)) < 1e-9);
        QVERIFY(qAbs(Feedback::decibels(0.22F) - (-13.1515)) < 1e-3);
        QVERIFY(qAbs(Feedback::decibels(0.1F) - (-20.0)) < 1e-5);
        QVERIFY(Feedback::decibels(0.0F) < -90.0);
    }

    void noSoundServerIsSilent() {
        // The environment names a sound server that is not there (see CMakeLists): every play is a quiet no-op.
        QElapsedTimer clock;
        clock.start();
        Feedback feedback;
        for (int round = 0; round < 2; ++round)
            for (int cue = 0; cue <= int(Cue::failed); ++cue) feedback.play(Cue(cue));
        QVERIFY(clock.elapsed() < 5000);
    }
};

QTEST_GUILESS_MAIN(FeedbackTest)
#include "FeedbackTest.moc"
