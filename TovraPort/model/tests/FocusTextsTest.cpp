// The focus bar's texts.
#include <QtTest>

#include "FocusTexts.h"

using tovra::ViewFocus;
namespace Focus = tovra::FocusTexts;

class FocusTextsTest : public QObject {
    Q_OBJECT

  private slots:
    void folder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("path");
        QTest::newRow("the root folder") << "/"
                                         << "/"
                                         << "Only processes in /"
                                         << "/";
        QTest::newRow("home itself") << "/home/ann"
                                     << "ann"
                                     << "Only processes in ann"
                                     << "~";
        QTest::newRow("under home") << "/home/ann/code/shop"
                                    << "shop"
                                    << "Only processes in shop"
                                    << "~/code/shop";
        QTest::newRow("beside home, same start") << "/home/annabel/site"
                                                 << "site"
                                                 << "Only processes in site"
                                                 << "/home/annabel/site";
        QTest::newRow("elsewhere") << "/srv/www"
                                   << "www"
                                   << "Only processes in www"
                                   << "/srv/www";
    }

    void folder() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, path);
        const ViewFocus focus = ViewFocus::folder(folder.toStdString());
        QCOMPARE(Focus::name(focus), name);
        QCOMPARE(Focus::description(focus), description);
        QCOMPARE(Focus::pathText(focus, "/home/ann"), path);
    }

    void process() {
        const ViewFocus focus = ViewFocus::process(4211);
        QCOMPARE(Focus::description(focus), QStringLiteral("Only PID 4211 and the processes it started"));
        QVERIFY(Focus::name(focus).isEmpty());
        QVERIFY(Focus::pathText(focus, "/home/ann").isEmpty());
    }
};

QTEST_GUILESS_MAIN(FocusTextsTest)
#include "FocusTextsTest.moc"
