// The real window under Xvfb (xcb, OpenGL): a fixed scripted scan drawn in light and dark appearance,
// with two accents, a hovered tooltip and a toast. Each picture is written as a PNG under the build
// tree, and a few pixels prove the right token was drawn where it belongs.
#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <cmath>
#include <memory>

#include "ScriptedScans.h"
#include "TestWorld.h"
#include "Tovra.h"
#include "TovraFonts.h"
#include "TovraTokens.h"
#include "TovraWindow.h"

Q_IMPORT_QML_PLUGIN(TovraPortPlugin)

using namespace tovra;

namespace {

// A token colour as it lands on an opaque background.
QColor over(const TovraTokens::RGBA& top, const TovraTokens::RGBA& below) {
    auto mix = [&](double a, double b) { return static_cast<int>(std::lround((a * top.alpha + b * (1 - top.alpha)) * 255)); };
    return QColor(mix(top.red, below.red), mix(top.green, below.green), mix(top.blue, below.blue));
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QString describe(const QColor& c) { return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lightPurple();
    void darkBlue();
    void hoveredTooltip();
    void toast();
    void cleanupTestCase();

private:
    QQuickItem* row(int pid) const;
    QQuickItem* child(QQuickItem* parent, const char* name) const;
    QPoint scenePoint(QQuickItem* item, qreal x, qreal y) const;
    QImage shoot(const QString& name);
    void expectPixel(const QImage& image, QPoint at, const QColor& expected, const char* what, int tolerance = 3);
    void checkRows(const QImage& image, bool dark, TovraTokens::Accent accent);

    std::unique_ptr<TestWorld> m_world;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    QQuickItem* m_list = nullptr;
};

void ScreenshotTest::initTestCase() {
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "run under xvfb-run with QT_QPA_PLATFORM=xcb: the offscreen renderer drops shadows");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCOMPARE(TovraFonts::registerAndReport(QStringLiteral(TOVRA_BUILD_ASSET_DIR)), QStringList());
    registerTestTypes();
    QDir().mkpath(QStringLiteral(TOVRA_SCREENSHOT_DIR));

    m_world = std::make_unique<TestWorld>();
    m_world->useFixture();
    m_world->setTheme(QStringLiteral("light"));
    m_world->setAccent(QStringLiteral("purple"));
    m_world->model()->setFilter(ScannerModel::Filter::All);
    m_world->model()->setGroupByProject(false);
    m_world->model()->setAutoRefresh(false);

    m_engine = std::make_unique<QQmlApplicationEngine>();
    TovraWindow::prepare(*m_engine, QStringLiteral(TOVRA_BUILD_ASSET_DIR));
    m_engine->setInitialProperties({
        {QStringLiteral("model"), QVariant::fromValue(m_world->model())},
        {QStringLiteral("appearance"), QVariant::fromValue(m_world->appearance())},
        {QStringLiteral("tooltips"), QVariant::fromValue(m_world->tooltips())},
    });
    m_engine->load(TovraWindow::mainUrl());
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    m_window->resize(1000, 760);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE_WITH_TIMEOUT(m_world->scanCount(), 1, 5000);
    m_list = m_window->findChild<QQuickItem*>(QStringLiteral("serviceList"));
    QVERIFY(m_list);
    // The scripted answers land on the next turn of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(row(4211) && row(4211)->property("contextLine").toString().contains(u"HTTP 200"), 5000);
}

QQuickItem* ScreenshotTest::row(int pid) const {
    const auto content = m_list->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* item : content->childItems()) {
        if (item->isVisible() && item->property("pid").toInt() == pid) return item;
    }
    return nullptr;
}

QQuickItem* ScreenshotTest::child(QQuickItem* parent, const char* name) const {
    return parent ? parent->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

QPoint ScreenshotTest::scenePoint(QQuickItem* item, qreal x, qreal y) const {
    return item->mapToScene(QPointF(x, y)).toPoint();
}

QImage ScreenshotTest::shoot(const QString& name) {
    // Let colour and opacity animations settle first.
    QTest::qWait(450);
    QImage image = m_window->grabWindow();
    image.save(QStringLiteral(TOVRA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    return image;
}

void ScreenshotTest::expectPixel(const QImage& image, QPoint at, const QColor& expected, const char* what, int tolerance) {
    const QColor actual = image.pixelColor(at);
    QVERIFY2(distance(actual, expected) <= tolerance,
             qPrintable(QStringLiteral("%1 at (%2, %3): %4, expected %5")
                            .arg(QLatin1String(what)).arg(at.x()).arg(at.y()).arg(describe(actual), describe(expected))));
}

void ScreenshotTest::checkRows(const QImage& image, bool dark, TovraTokens::Accent accent) {
    const auto& n = TovraTokens::neutrals();
    const auto& palette = TovraTokens::palette(accent);
    const auto elev = n.bgElev.resolved(dark);

    // Row background: the empty left margin of a row.
    QQuickItem* vite = row(4211);
    QVERIFY(vite);
    expectPixel(image, scenePoint(vite, 6, vite->height() / 2), toColor(elev), "row background");

    // The chip of an HTTP port: the accent's soft fill; of a non-HTTP port: the sunken fill.
    QQuickItem* httpChip = child(vite, "chipFace");
    QVERIFY(httpChip);
    expectPixel(image, scenePoint(httpChip, 2.5, httpChip->height() / 2), over(palette.soft.resolved(dark), elev),
                "HTTP chip fill");
    QQuickItem* postgresChip = child(row(812), "chipFace");
    QVERIFY(postgresChip);
    expectPixel(image, scenePoint(postgresChip, 2.5, postgresChip->height() / 2), toColor(n.bgSunken.resolved(dark)),
                "non-HTTP chip fill");

    // Kill: the soft danger fill, and its title and symbol in the danger colour.
    QQuickItem* kill = child(vite, "killButton");
    QVERIFY(kill);
    expectPixel(image, scenePoint(kill, 2.5, kill->height() / 2), over(n.dangerSoft.resolved(dark), elev),
                "Kill fill");
    const QColor danger = toColor(n.danger.resolved(dark));
    const QRect face(scenePoint(kill, 0, 0), kill->size().toSize());
    int dangerPixels = 0;
    for (int y = face.top(); y <= face.bottom(); ++y)
        for (int x = face.left(); x <= face.right(); ++x)
            if (distance(image.pixelColor(x, y), danger) <= 12) ++dangerPixels;
    QVERIFY2(dangerPixels >= 12, qPrintable(QStringLiteral("only %1 danger-coloured pixels on Kill").arg(dangerPixels)));
}

void ScreenshotTest::lightPurple() {
    const QImage image = shoot(QStringLiteral("light-purple"));
    expectPixel(image, QPoint(image.width() / 2, 2), toColor(TovraTokens::neutrals().bg.light), "window background");
    checkRows(image, false, TovraTokens::Accent::purple);
}

void ScreenshotTest::darkBlue() {
    m_world->setTheme(QStringLiteral("dark"));
    m_world->setAccent(QStringLiteral("blue"));
    const QImage image = shoot(QStringLiteral("dark-blue"));
    expectPixel(image, QPoint(image.width() / 2, 2), toColor(TovraTokens::neutrals().bg.dark), "window background");
    checkRows(image, true, TovraTokens::Accent::blue);
}

void ScreenshotTest::hoveredTooltip() {
    QQuickItem* chip = child(row(812), "chip");
    QVERIFY(chip);
    const QPoint centre = scenePoint(chip, chip->width() / 2, chip->height() / 2);
    QTest::mouseMove(m_window, centre - QPoint(0, 30));
    QTest::mouseMove(m_window, centre);
    QTRY_COMPARE_WITH_TIMEOUT(m_world->tooltips()->text(), QStringLiteral("Port 5432 does not speak HTTP"), 2000);
    const QImage image = shoot(QStringLiteral("dark-blue-tooltip"));
    auto bubble = m_window->findChild<QQuickItem*>(QStringLiteral("tooltipBubble"));
    QVERIFY(bubble);
    expectPixel(image, scenePoint(bubble, bubble->width() / 2, 3), toColor(TovraTokens::neutrals().bgElev.dark),
                "tooltip bubble");
    // Above the chip, centred on it.
    QVERIFY(bubble->mapToScene(QPointF(0, bubble->height())).y() <= centre.y() - chip->height() / 2 - 5);
    QTest::mouseMove(m_window, QPoint(5, m_window->height() - 5));
    QTRY_VERIFY_WITH_TIMEOUT(m_world->tooltips()->text().isEmpty(), 2000);
}

void ScreenshotTest::toast() {
    m_world->setTheme(QStringLiteral("light"));
    m_world->setAccent(QStringLiteral("fuchsia"));
    m_world->model()->open(5173);
    QCOMPARE(m_world->openedUrls().last(), QStringLiteral("http://localhost:5173"));
    const QImage image = shoot(QStringLiteral("light-fuchsia-toast"));
    auto face = m_window->findChild<QQuickItem*>(QStringLiteral("toastFace"));
    QVERIFY(face);
    expectPixel(image, scenePoint(face, face->width() / 2, 3), toColor(TovraTokens::neutrals().bgElev.light),
                "toast capsule");
    // The shadow darkens the row background just below the capsule.
    const QColor below = image.pixelColor(scenePoint(face, face->width() / 2, face->height() + 4));
    QVERIFY2(below.lightness() < 255, qPrintable(describe(below)));
    checkRows(image, false, TovraTokens::Accent::fuchsia);
}

void ScreenshotTest::cleanupTestCase() {
    m_engine.reset();
    m_world.reset();
}

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
