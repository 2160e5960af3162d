// The window's one tooltip: the delay, switching, and who may close it.
#include <QtTest>

#include "TooltipCenter.h"

using tovra::TooltipCenter;

class TooltipCenterTest : public QObject {
    Q_OBJECT

    const QUuid a_ = QUuid::createUuid();
    const QUuid b_ = QUuid::createUuid();
    const QRectF rectA_{10, 100, 40, 20};
    const QRectF rectB_{60, 100, 40, 20};

  private slots:
    void shortHoverShowsNothing() {
        TooltipCenter center;
        center.request(QStringLiteral("Open"), rectA_, a_);
        QTest::qWait(200);
        center.dismiss(a_);
        QTest::qWait(200);
        QVERIFY(!center.showing());
    }

    void showsAfterTheDelayAndStays() {
        TooltipCenter center;
        QElapsedTimer clock;
        clock.start();
        QSignalSpy text(&center, &TooltipCenter::textChanged);
        center.request(QStringLiteral("Open"), rectA_, a_);
        QTRY_VERIFY(center.showing());
        QVERIFY(clock.elapsed() >= 250);
        QCOMPARE(center.text(), QStringLiteral("Open"));
        QCOMPARE(center.anchor(), rectA_);
        QTest::qWait(300);
        QVERIFY(center.showing());
        QCOMPARE(text.count(), 1);
    }

    void switchingWhileShowingIsImmediate() {
        TooltipCenter center;
        center.request(QStringLiteral("A"), rectA_, a_);
        QTRY_VERIFY(center.showing());
        center.request(QStringLiteral("B"), rectB_, b_);
        QCOMPARE(center.text(), QStringLiteral("B"));
        QCOMPARE(center.anchor(), rectB_);
        center.dismiss(a_);  // the pointer leaving the first control
        QCOMPARE(center.text(), QStringLiteral("B"));
        center.dismiss(b_);
        QVERIFY(!center.showing());
        QCOMPARE(center.anchor(), rectB_);  // the anchor stays
    }

    void anotherControlRestartsTheWait() {
        TooltipCenter center;
        center.request(QStringLiteral("A"), rectA_, a_);
        QTest::qWait(150);
        center.request(QStringLiteral("B"), rectB_, b_);
        QTest::qWait(150);
        QVERIFY(!center.showing());  // A's wait ended, but B owns the tooltip now
        QTRY_COMPARE(center.text(), QStringLiteral("B"));
    }

    // The pointer leaving a control: the tooltip goes on the next turn, unless that control asked again in
    // the same move; a leave of a control that does not own the tooltip changes nothing, even when the owner
    // left in the same turn.
    void leavingDismissesOnTheNextTurn() {
        TooltipCenter center;
        center.request(QStringLiteral("A"), rectA_, a_);
        QTRY_VERIFY(center.showing());
        center.dismissSoon(a_);
        QVERIFY(center.showing());
        QCoreApplication::processEvents();
        QVERIFY(!center.showing());

        center.request(QStringLiteral("A"), rectA_, a_);
        QTRY_VERIFY(center.showing());
        center.dismissSoon(a_);
        center.request(QStringLiteral("A"), rectA_, a_);  // back within the same move
        QCoreApplication::processEvents();
        QVERIFY(center.showing());

        center.dismissSoon(a_);
        center.dismissSoon(b_);
        QCoreApplication::processEvents();
        QVERIFY(!center.showing());

        center.request(QStringLiteral("A"), rectA_, a_);
        QTRY_VERIFY(center.showing());
        center.dismissSoon(a_);
        center.request(QStringLiteral("B"), rectB_, b_);  // a neighbour entered in the same move
        QCoreApplication::processEvents();
        QCOMPARE(center.text(), QStringLiteral("B"));
        center.dismissSoon(QStringLiteral("not an id"));
        QCoreApplication::processEvents();
        QCOMPARE(center.text(), QStringLiteral("B"));
    }

    void emptyRequestDoesNothing() {
        TooltipCenter center;
        center.request(QStringLiteral("A"), rectA_, a_);
        QTRY_VERIFY(center.showing());
        center.request(QString(), rectB_, b_);
        QCOMPARE(center.text(), QStringLiteral("A"));
        center.dismiss(a_);  // A still owns it
        QVERIFY(!center.showing());
    }

    void qmlOwnerIds() {
        TooltipCenter center;
        const QString id = center.newOwnerId();
        QVERIFY(!QUuid(id).isNull());
        center.request(QStringLiteral("A"), rectA_, id);
        QTRY_VERIFY(center.showing());
        center.dismiss(QStringLiteral("not an id"));
        QVERIFY(center.showing());
        center.dismiss(id);
        QVERIFY(!center.showing());
        center.request(QStringLiteral("A"), rectA_, QStringLiteral("not an id"));
        QTest::qWait(350);
        QVERIFY(!center.showing());
    }

    void wrapping() {
        QVERIFY(!TooltipCenter::wraps(QString(30, u'x')));
        QVERIFY(!TooltipCenter::wraps(QString(46, u'x')));
        QVERIFY(TooltipCenter::wraps(QString(47, u'x')));
        QVERIFY(TooltipCenter::wraps(QString(60, u'x')));
        QString accented;
        for (int i = 0; i < 46; ++i) accented += QStringLiteral("e\u0301");
        QVERIFY(!TooltipCenter::wraps(accented));  // 46 characters, 92 code units
    }

    void placement_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("bubble");
        QTest::addColumn<QPointF>("expected");
        const QSizeF window(800, 600);
        Q_UNUSED(window);
        QTest::newRow("centred above") << QRectF(300, 200, 100, 20) << QSizeF(80, 24) << QPointF(310, 170);
        QTest::newRow("top of the window goes below") << QRectF(300, 4, 100, 20) << QSizeF(80, 24) << QPointF(310, 30);
        QTest::newRow("right edge stays 8 inside") << QRectF(770, 200, 30, 20) << QSizeF(100, 24) << QPointF(692, 170);
        QTest::newRow("left edge") << QRectF(0, 200, 10, 20) << QSizeF(100, 24) << QPointF(8, 170);
        QTest::newRow("wider than the window") << QRectF(300, 200, 100, 20) << QSizeF(900, 24) << QPointF(8, 170);
        QTest::newRow("not measured yet") << QRectF(300, 200, 100, 20) << QSizeF(0, 0) << QPointF(350, 194);
    }

    void placement() {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, bubble);
        QFETCH(QPointF, expected);
        QCOMPARE(TooltipCenter::bubblePosition(anchor, bubble, QSizeF(800, 600)), expected);
    }
};

QTEST_GUILESS_MAIN(TooltipCenterTest)
#include "TooltipCenterTest.moc"
