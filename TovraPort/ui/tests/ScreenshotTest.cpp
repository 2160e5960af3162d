// The real window under Xvfb (xcb, OpenGL): a fixed scripted scan drawn in light and dark appearance,
// with two accents, a hovered tooltip and a toast. Each picture is written as a PNG under the build
// tree, and a few pixels prove the right token was drawn where it belongs.
#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "ProjectGroup.h"
#include "ScriptedScans.h"
#include "TestWorld.h"
#include "Tovra.h"
#include "TovraFonts.h"
#include "TovraTokens.h"
#include "TovraWindow.h"
#include "tovra/PortCatalog.h"

Q_IMPORT_QML_PLUGIN(TovraPortPlugin)

using namespace tovra;

namespace {

// A token colour as it lands on an opaque background.
QColor over(const TovraTokens::RGBA& top, const TovraTokens::RGBA& below) {
    auto mix = [&](double a, double b) {
        return static_cast<int>(std::lround((a * top.alpha + b * (1 - top.alpha)) * 255));
    };
    return QColor(mix(top.red, below.red), mix(top.green, below.green), mix(top.blue, below.blue));
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Visible items of one name under `root`, by the visual tree (loaded and repeated items have no QObject
// parent to find them by).
void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
    for (QQuickItem* item : root->childItems()) {
        if (item->objectName() == name && item->isVisible()) out << item;
        collect(item, name, out);
    }
}

QList<QQuickItem*> itemsNamed(QQuickItem* root, const char* name) {
    QList<QQuickItem*> out;
    if (root) collect(root, QString::fromLatin1(name), out);
    return out;
}

// Where a picture goes; the run under the software scene graph writes its own files beside the others.
QString screenshotPath(const QString& name) {
    return QStringLiteral(TOVRA_SCREENSHOT_DIR "/") + name + qEnvironmentVariable("TOVRA_SCREENSHOT_SUFFIX") +
           QStringLiteral(".png");
}

// How far a pixel is from `background` towards darker: what a shadow falling on it adds.
int darkening(const QColor& seen, const QColor& background) {
    return background.lightness() - seen.lightness();
}

QString describe(const QColor& c) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void lightPurple();
    void darkBlue();
    void hoveredTooltip();
    void glowOfAHoveredPrimaryButton();
    void countsKeepTheirPlace();
    void toast();
    void groupedList();
    void confirmation();
    void confirmationAtTheMinimumSize();
    void emptyStates_data();
    void emptyStates();
    void skeleton();
    void searchNarrowsAndWidens();
    void cleanupTestCase();

  private:
    QQuickItem* row(int pid) const;
    QQuickItem* header(const QString& title) const;
    void rescan();
    // The fixture scanned again after a test, passed or failed (rescan()'s QTRY gives up at once in a failed test).
    void backToFixture();
    QQuickItem* child(QQuickItem* parent, const char* name) const;
    QPoint scenePoint(QQuickItem* item, qreal x, qreal y) const;
    QImage shoot(const QString& name);
    void expectPixel(const QImage& image, QPoint at, const QColor& expected, const char* what, int tolerance = 3);
    // For one-point lines, whose pixel row or column depends on rounding: any pixel within one of `at`.
    void expectPixelNear(const QImage& image, QPoint at, const QColor& expected, const char* what, int tolerance = 3);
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
    if (qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software"))
        QCOMPARE(m_window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    // Keys go to the active window (Escape in the confirmation, in the focus bar).
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTRY_COMPARE_WITH_TIMEOUT(m_world->scanCount(), 1, 5000);
    m_list = m_window->findChild<QQuickItem*>(QStringLiteral("serviceList"));
    QVERIFY(m_list);
    // The scripted answers land on the next turn of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(row(4211) && row(4211)->property("contextLine").toString().contains(u"HTTP 200"), 5000);
}

// Asked of the view by index: the delegates it keeps for reuse stay children of its content item, culled
// but "visible", where the rows they showed were.
QQuickItem* ScreenshotTest::row(int pid) const {
    const int index = m_world->model()->rows()->indexOfPid(pid);
    QQuickItem* item = nullptr;
    if (index >= 0)
        QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item && item->isVisible() ? item : nullptr;
}

QQuickItem* ScreenshotTest::header(const QString& title) const {
    const auto content = m_list->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* item : itemsNamed(content, "projectHeader")) {
        if (item->property("group").toMap().value(QStringLiteral("title")).toString() == title) return item;
    }
    return nullptr;
}

void ScreenshotTest::rescan() {
    const int before = m_world->scanCount();
    m_world->model()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(m_world->scanCount() > before, 5000);
}

void ScreenshotTest::backToFixture() {
    m_world->useFixture();
    const int scans = m_world->scanCount();
    m_world->model()->refresh();
    if (!QTest::qWaitFor([&] { return m_world->scanCount() > scans; }, 5000)) qWarning("no rescan after the test");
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
    image.save(screenshotPath(name));
    return image;
}

void ScreenshotTest::expectPixel(const QImage& image, QPoint at, const QColor& expected, const char* what,
                                 int tolerance) {
    const QColor actual = image.pixelColor(at);
    QVERIFY2(distance(actual, expected) <= tolerance, qPrintable(QStringLiteral("%1 at (%2, %3): %4, expected %5")
                                                                     .arg(QLatin1String(what))
                                                                     .arg(at.x())
                                                                     .arg(at.y())
                                                                     .arg(describe(actual), describe(expected))));
}

void ScreenshotTest::expectPixelNear(const QImage& image, QPoint at, const QColor& expected, const char* what,
                                     int tolerance) {
    int best = 256;
    QColor closest;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(at + QPoint(dx, dy));
            if (distance(c, expected) < best) {
                best = distance(c, expected);
                closest = c;
            }
        }
    QVERIFY2(best <= tolerance, qPrintable(QStringLiteral("%1 near (%2, %3): %4, expected %5")
                                               .arg(QLatin1String(what))
                                               .arg(at.x())
                                               .arg(at.y())
                                               .arg(describe(closest), describe(expected))));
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
    expectPixel(image, scenePoint(kill, 2.5, kill->height() / 2), over(n.dangerSoft.resolved(dark), elev), "Kill fill");
    const QColor danger = toColor(n.danger.resolved(dark));
    const QRect face(scenePoint(kill, 0, 0), kill->size().toSize());
    int dangerPixels = 0;
    for (int y = face.top(); y <= face.bottom(); ++y)
        for (int x = face.left(); x <= face.right(); ++x)
            if (distance(image.pixelColor(x, y), danger) <= 12) ++dangerPixels;
    QVERIFY2(dangerPixels >= 12,
             qPrintable(QStringLiteral("only %1 danger-coloured pixels on Kill").arg(dangerPixels)));

    // The safety tag's 11-point icon reaches the tag's colour as its text does, not a faint blur of it.
    QQuickItem* icon = child(child(vite, "safetyTag"), "tagIcon");
    QVERIFY(icon);
    const QColor success = toColor(n.success.resolved(dark));
    const QRect iconRect(scenePoint(icon, 0, 0), icon->size().toSize());
    int iconPixels = 0;
    for (int y = iconRect.top(); y <= iconRect.bottom(); ++y)
        for (int x = iconRect.left(); x <= iconRect.right(); ++x)
            if (distance(image.pixelColor(x, y), success) <= 8) ++iconPixels;
    QVERIFY2(iconPixels >= 2,
             qPrintable(QStringLiteral("only %1 pixels of the safety icon in the tag's colour").arg(iconPixels)));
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
    // Its shadow falls on the row below it, strongest just under its middle.
    const QColor rowBackground = toColor(TovraTokens::neutrals().bgElev.dark);
    const QColor under = image.pixelColor(scenePoint(bubble, bubble->width() / 2, bubble->height() + 3));
    QVERIFY2(darkening(under, rowBackground) >= 2, qPrintable(describe(under)));
    QTest::mouseMove(m_window, QPoint(5, m_window->height() - 5));
    QTRY_VERIFY_WITH_TIMEOUT(m_world->tooltips()->text().isEmpty(), 2000);
}

// A primary button under the pointer glows: a ring in the accent just outside its edge, a halo around it.
void ScreenshotTest::glowOfAHoveredPrimaryButton() {
    m_world->setTheme(QStringLiteral("dark"));
    m_world->setAccent(QStringLiteral("green"));
    QQuickItem* open = child(row(4211), "openButton");
    QVERIFY(open);
    const QPoint centre = scenePoint(open, open->width() / 2, open->height() / 2);
    QTest::mouseMove(m_window, centre - QPoint(0, 40));
    QTest::mouseMove(m_window, centre);
    QTRY_VERIFY_WITH_TIMEOUT(open->property("glowing").toBool(), 2000);
    const QImage image = shoot(QStringLiteral("dark-green-hovered-open"));
    const auto& green = TovraTokens::palette(TovraTokens::Accent::green);
    const QColor background = toColor(TovraTokens::neutrals().bgElev.dark);
    const QColor accent = toColor(green.accent.dark);
    // Just outside the left edge, on the middle line: the ring, well on its way from the row to the accent.
    const QColor ring = image.pixelColor(scenePoint(open, -1, open->height() / 2));
    QVERIFY2(distance(ring, background) >= 40 && ring.green() > ring.red() + 20,
             qPrintable(QStringLiteral("ring %1").arg(describe(ring))));
    // Further out, the halo: fainter than the ring, still tinted.
    const QColor halo = image.pixelColor(scenePoint(open, -4, open->height() / 2));
    QVERIFY2(halo.green() > background.green() + 4 && distance(halo, background) < distance(ring, background),
             qPrintable(QStringLiteral("halo %1, ring %2").arg(describe(halo), describe(ring))));
    QVERIFY(distance(ring, accent) < distance(background, accent));
    QTest::mouseMove(m_window, QPoint(5, m_window->height() - 5));
    QTRY_VERIFY_WITH_TIMEOUT(!open->property("glowing").toBool(), 2000);
}

// Counts drawn with digits of one width: "1 processes" and "2 processes" put what follows them at the same
// place, pixel for pixel.
void ScreenshotTest::countsKeepTheirPlace() {
    m_world->setTheme(QStringLiteral("light"));
    auto portCount = m_window->findChild<QQuickItem*>(QStringLiteral("portCount"));
    auto processCount = m_window->findChild<QQuickItem*>(QStringLiteral("processCount"));
    QVERIFY(portCount && processCount);
    QList<QImage> strips;
    QList<qreal> starts;
    for (const char* search : {"billing", "shop"}) {
        m_world->model()->setSearch(QString::fromLatin1(search));
        QTRY_VERIFY_WITH_TIMEOUT(
            processCount->property("text").toString().startsWith(QLatin1String(search[0] == 'b' ? "1 " : "2 ")), 2000);
        const QImage image = shoot(QStringLiteral("light-counts-") + QLatin1String(search));
        const QPoint from = scenePoint(processCount, processCount->width(), 0);
        const QPoint to = scenePoint(portCount, 0, portCount->height());
        starts << portCount->mapToScene(QPointF(0, 0)).x();
        strips << image.copy(QRect(from, to));
    }
    m_world->model()->setSearch(QString());
    QCOMPARE(starts[0], starts[1]);
    // The separator between the two counts is drawn in the same pixels.
    QCOMPARE(strips[0], strips[1]);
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

void ScreenshotTest::groupedList() {
    m_world->setTheme(QStringLiteral("light"));
    m_world->setAccent(QStringLiteral("purple"));
    m_world->model()->clearToast();
    m_world->model()->setGroupByProject(true);
    m_world->model()->setFilter(ScannerModel::Filter::All);
    QTRY_VERIFY_WITH_TIMEOUT(header(QStringLiteral("shop")), 3000);
    const QImage image = shoot(QStringLiteral("light-grouped"));
    const auto& n = TovraTokens::neutrals();
    const QColor elev = toColor(n.bgElev.light);

    // The shop section: its dot in its palette colour, and the chips of its rows tinted the same.
    const std::string shopRoot = std::string(ScriptedScans::home) + "/work/shop";
    std::vector<ServiceProcess> visible = m_world->model()->visibleServices();
    const auto groups = ProjectGroup::grouping(visible);
    const auto shop =
        std::find_if(groups.begin(), groups.end(), [&](const ProjectGroup& g) { return g.root == shopRoot; });
    QVERIFY(shop != groups.end());
    const auto& shopPalette =
        TovraTokens::palette(TovraTokens::allAccents[static_cast<std::size_t>(shop->paletteIndex)]);
    QQuickItem* shopHeader = header(QStringLiteral("shop"));
    QVERIFY(shopHeader);
    QQuickItem* dot = child(shopHeader, "headerDot");
    QVERIFY(dot && dot->isVisible());
    expectPixel(image, scenePoint(dot, 4, 4), over(shopPalette.accent.light, n.bgElev.light), "project dot");
    // The dot's glow tints the header around it: below the dot, where the halo falls.
    const QColor glow = image.pixelColor(scenePoint(dot, 4, 8 + 3));
    QVERIFY2(distance(glow, elev) >= 6, qPrintable(QStringLiteral("glow below the dot: %1").arg(describe(glow))));
    QQuickItem* viteChip = child(row(4211), "chipFace");
    QVERIFY(viteChip);
    expectPixel(image, scenePoint(viteChip, 2.5, viteChip->height() / 2), over(shopPalette.soft.light, n.bgElev.light),
                "chip in the project's colour");
    // Every one of the first five sections has its own colour.
    std::set<int> colours;
    for (std::size_t i = 0; i < std::min<std::size_t>(5, groups.size()); ++i)
        if (groups[i].root) colours.insert(groups[i].paletteIndex);
    QCOMPARE(colours.size(),
             std::min<std::size_t>(5, std::count_if(groups.begin(), groups.end(),
                                                    [](const ProjectGroup& g) { return g.root.has_value(); })));

    // The section of no project: a ring in text3, hollow in the middle.
    m_list->setProperty("contentY", m_list->property("contentHeight").toReal() - m_list->height());
    QTRY_VERIFY_WITH_TIMEOUT(header(QStringLiteral("No project")), 3000);
    const QImage bottom = shoot(QStringLiteral("light-grouped-no-project"));
    QQuickItem* ring = child(header(QStringLiteral("No project")), "headerRing");
    QVERIFY(ring && ring->isVisible());
    expectPixel(bottom, scenePoint(ring, 4, 4), elev, "inside the ring", 4);
    // The software rasteriser puts a one-point stroke's coverage a little differently.
    if (m_window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
        expectPixelNear(bottom, scenePoint(ring, 0.6, 4), toColor(n.text3.light), "the ring", 40);
    else
        expectPixel(bottom, scenePoint(ring, 0.6, 4), toColor(n.text3.light), "the ring", 40);
    m_list->setProperty("contentY", 0);
}

void ScreenshotTest::confirmation() {
    // Vite under an npm runner whose leader is known: the dialog offers the group close and names the runner.
    std::vector<ServiceProcess> services = ScriptedScans::fixture();
    for (ServiceProcess& service : services) {
        if (service.pid != 4211) continue;
        SupervisedGroup group;
        group.leader = ProcessEntry{4200, 4100, 4200, 1000, 754, "npm run dev"};
        group.members = {{group.leader, 0},
                         {ProcessEntry{4205, 4200, 4200, 1000, 754, "sh -c vite --port 5173"}, 1},
                         {ProcessEntry{4211, 4205, 4200, 1000, 754, service.commandLine}, 2}};
        group.leaderIdentity = ProcessIdentity{4200, 1700000000, 0, "npm"};
        service.supervisor = group;
        service.identity = ProcessIdentity{4211, 1700000000, 0, "node"};
    }
    m_world->setServices(services);
    rescan();
    const int soundsBefore = m_world->soundsPlayed();
    QVERIFY(m_world->model()->beginClose(4211));
    auto face = m_window->findChild<QQuickItem*>(QStringLiteral("confirmationFace"));
    QVERIFY(face);
    QTRY_VERIFY_WITH_TIMEOUT(face->isVisible(), 2000);
    const QImage image = shoot(QStringLiteral("light-confirmation"));
    const auto& n = TovraTokens::neutrals();
    const auto& purple = TovraTokens::palette(TovraTokens::Accent::purple);
    expectPixel(image, scenePoint(face, face->width() / 2, 3), toColor(n.bgElev.light), "dialog face");
    auto group = m_window->findChild<QQuickItem*>(QStringLiteral("closeGroupButton"));
    auto force = m_window->findChild<QQuickItem*>(QStringLiteral("forceQuitButton"));
    QVERIFY(group && group->isVisible() && force);
    expectPixel(image, scenePoint(group, 3, group->height() / 2), over(purple.soft.light, n.bgElev.light),
                "group button fill");
    expectPixel(image, scenePoint(force, 3, force->height() / 2), over(n.dangerSoft.light, n.bgElev.light),
                "force quit fill");
    // Behind the dialog the window is dimmed.
    const QColor behind = image.pixelColor(QPoint(6, image.height() / 2));
    QVERIFY2(behind.lightness() < toColor(n.bgElev.light).lightness() - 20, qPrintable(describe(behind)));

    // Escape is Cancel: no signal, no sound, and the dialog goes away.
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->model()->hasPendingKill(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!face->isVisible(), 2000);
    QCOMPARE(m_world->soundsPlayed(), soundsBefore);
    m_world->useFixture();
    rescan();
}

void ScreenshotTest::confirmationAtTheMinimumSize() {
    // A runner with long member command lines: at 720 x 300 the message cannot show whole, and each member
    // line is wider than the dialog.
    const std::string longCommand =
        "node /srv/WWW/MONOREPO/WORKSPACES/WEB/MAIN/DEV_SERVER_WITH_WATCH_MODE/vite.mjs --port 5173";
    std::vector<ServiceProcess> services = ScriptedScans::fixture();
    for (ServiceProcess& service : services) {
        if (service.pid != 4211) continue;
        SupervisedGroup group;
        group.leader = ProcessEntry{4200, 4100, 4200, 1000, 754, "npm run dev --workspace web -- --port 5173 --host"};
        group.members = {{group.leader, 0},
                         {ProcessEntry{4205, 4200, 4200, 1000, 754, "sh -c " + longCommand}, 1},
                         {ProcessEntry{4211, 4205, 4200, 1000, 754, longCommand}, 2}};
        group.leaderIdentity = ProcessIdentity{4200, 1700000000, 0, "npm"};
        service.supervisor = group;
    }
    m_world->setServices(services);
    rescan();
    const QSize before = m_window->size();
    // Whatever fails below, the tests after this one get the window back as they expect it.
    const auto restore = qScopeGuard([&] {
        if (m_world->model()->hasPendingKill()) m_world->model()->finishClose(ScannerModel::CloseAction::Cancel);
        m_window->resize(before);
        backToFixture();
    });
    m_window->resize(720, 300);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->size(), QSize(720, 300), 2000);
    QVERIFY(m_world->model()->beginClose(4211));
    auto face = m_window->findChild<QQuickItem*>(QStringLiteral("confirmationFace"));
    auto message = m_window->findChild<QQuickItem*>(QStringLiteral("confirmationMessage"));
    QVERIFY(face && message);
    QTRY_VERIFY_WITH_TIMEOUT(face->isVisible(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(message->property("contentHeight").toReal() > message->height(), 2000);
    const QImage image = shoot(QStringLiteral("light-confirmation-minimum"));
    const auto& n = TovraTokens::neutrals();

    // There is more below, and the dialog says so: a scroll bar beside the message and a fade at its cut edge.
    const QList<QQuickItem*> bars = itemsNamed(m_window->contentItem(), "confirmationScrollBar");
    QCOMPARE(bars.size(), 1);
    const QList<QQuickItem*> handles = itemsNamed(bars.first(), "confirmationScrollHandle");
    QCOMPARE(handles.size(), 1);
    QVERIFY(handles.first()->height() < bars.first()->height());
    expectPixel(image, scenePoint(handles.first(), handles.first()->width() / 2, 2), toColor(n.text3.light),
                "scroll bar handle", 12);
    const QList<QQuickItem*> fades = itemsNamed(m_window->contentItem(), "confirmationFade");
    QCOMPARE(fades.size(), 1);
    expectPixel(image, scenePoint(fades.first(), fades.first()->width() / 2, fades.first()->height() - 1),
                toColor(n.bgElev.light), "fade at the cut edge", 4);

    // The keyboard scrolls it; at the end the fade goes.
    QTest::keyClick(m_window, Qt::Key_End);
    QTRY_VERIFY_WITH_TIMEOUT(message->property("atYEnd").toBool(), 2000);
    QVERIFY(message->property("contentY").toReal() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!fades.first()->isVisible(), 2000);
    QTest::keyClick(m_window, Qt::Key_Home);
    QTRY_COMPARE_WITH_TIMEOUT(message->property("contentY").toReal(), 0.0, 2000);

    // The tree keeps one line per member, cut in the middle, so no pid is left alone on a line of its own.
    const QList<QQuickItem*> lines = itemsNamed(message, "confirmationTreeLine");
    QCOMPARE(lines.size(), 3);
    for (QQuickItem* line : lines) {
        QCOMPARE(line->property("lineCount").toInt(), 1);
        QVERIFY(line->property("text").toString().contains(u"  \u00B7  PID "));
        QCOMPARE(line->property("elide").toInt(), int(Qt::ElideMiddle));
    }
    QVERIFY(lines.at(2)->property("truncated").toBool());
    QVERIFY(!m_world->model()->killMessageBeforeTree().contains(u"PID 4205"));

    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->model()->hasPendingKill(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!face->isVisible(), 2000);
}

void ScreenshotTest::emptyStates_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("scan");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("development");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("action");
    QTest::newRow("no match") << "empty-no-match"
                              << "fixture"
                              << "zzzz"
                              << "" << true << QString::fromUtf8("No results for \u201Czzzz\u201D") << false;
    QTest::newRow("only hidden") << "empty-only-hidden"
                                 << "system"
                                 << ""
                                 << "" << true << "No development servers" << true;
    QTest::newRow("focus on a process") << "empty-focus-process"
                                        << "fixture"
                                        << ""
                                        << "tovra-port://show?pid=99999" << true << "Nothing listening under PID 99999"
                                        << true;
    QTest::newRow("focus on a folder") << "empty-focus-folder"
                                       << "fixture"
                                       << ""
                                       << "tovra-port://show?cwd=/srv/nothing" << true << "Nothing listening in nothing"
                                       << true;
    QTest::newRow("nothing listening") << "empty-nothing"
                                       << "nothing"
                                       << ""
                                       << "" << false << "Nothing listening" << false;
}

void ScreenshotTest::emptyStates() {
    QFETCH(QString, name);
    QFETCH(QString, scan);
    QFETCH(QString, search);
    QFETCH(QString, link);
    QFETCH(bool, development);
    QFETCH(QString, title);
    QFETCH(bool, action);

    m_world->setTheme(QStringLiteral("light"));
    m_world->setAccent(QStringLiteral("purple"));
    if (scan == QLatin1String("nothing")) {
        m_world->useNothing();
    } else if (scan == QLatin1String("system")) {
        std::vector<ServiceProcess> system;
        for (const ServiceProcess& s : ScriptedScans::fixture())
            if (!PortCatalog::isDevelopment(s)) system.push_back(s);
        m_world->setServices(system);
    } else {
        m_world->useFixture();
    }
    rescan();
    m_world->model()->setFilter(development ? ScannerModel::Filter::Development : ScannerModel::Filter::All);
    m_world->model()->setSearch(search);
    if (!link.isEmpty()) QVERIFY(m_world->model()->openLink(link));

    auto state = m_window->findChild<QQuickItem*>(QStringLiteral("emptyState"));
    QTRY_VERIFY_WITH_TIMEOUT(state && state->isVisible(), 2000);
    QCOMPARE(state->property("title").toString(), title);
    const QImage image = shoot(QStringLiteral("light-") + name);
    const auto& n = TovraTokens::neutrals();
    expectPixel(image, scenePoint(state, 4, 4), toColor(n.bgElev.light), "empty state background");
    QQuickItem* tile = child(state, "emptyTile");
    QVERIFY(tile);
    expectPixel(image, scenePoint(tile, tile->width() / 2, 6), toColor(n.bgSunken.light), "icon tile");
    expectPixelNear(image, scenePoint(tile, 0.5, tile->height() / 2), toColor(n.border.light), "icon tile outline");
    // The symbol is drawn in text3 inside the tile.
    const QRect inner(scenePoint(tile, 14, 14), QSize(24, 24));
    int symbolPixels = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (distance(image.pixelColor(x, y), toColor(n.text3.light)) <= 24) ++symbolPixels;
    QVERIFY2(symbolPixels >= 10, qPrintable(QStringLiteral("%1 symbol pixels").arg(symbolPixels)));
    QQuickItem* button = child(state, "emptyShowAll");
    QVERIFY(button);
    QCOMPARE(button->isVisible(), action);
    if (action) {
        const auto& purple = TovraTokens::palette(TovraTokens::Accent::purple);
        expectPixel(image, scenePoint(button, 3, button->height() / 2), over(purple.soft.light, n.bgElev.light),
                    "Show all fill");
    }
    if (!link.isEmpty()) {
        // The focus bar says what the list is narrowed to.
        auto bar = m_window->findChild<QQuickItem*>(QStringLiteral("focusBar"));
        QVERIFY(bar && bar->isVisible());
        expectPixel(image, scenePoint(bar, 4, 4), toColor(n.bgElev.light), "focus bar");
        expectPixelNear(image, scenePoint(bar, bar->width() / 2, bar->height() - 1), toColor(n.border.light),
                        "focus bar's bottom line");
    }
    m_world->model()->clearFocus();
    m_world->model()->setSearch(QString());
}

void ScreenshotTest::skeleton() {
    // A window of its own whose first scan takes a while.
    for (const bool reduce : {false, true}) {
        TestWorld world;
        world.useFixture();
        world.setTheme(QStringLiteral("dark"));
        world.setAccent(QStringLiteral("purple"));
        world.setReduceMotion(reduce);
        world.setScanDelay(4000);
        world.model()->setAutoRefresh(false);
        QQmlApplicationEngine engine;
        TovraWindow::prepare(engine, QStringLiteral(TOVRA_BUILD_ASSET_DIR));
        engine.setInitialProperties({
            {QStringLiteral("model"), QVariant::fromValue(world.model())},
            {QStringLiteral("appearance"), QVariant::fromValue(world.appearance())},
            {QStringLiteral("tooltips"), QVariant::fromValue(world.tooltips())},
        });
        engine.load(TovraWindow::mainUrl());
        QVERIFY(!engine.rootObjects().isEmpty());
        auto window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        QVERIFY(window);
        window->resize(1000, 520);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(world.model()->emptyKind(), ScannerModel::EmptyKind::Scanning);
        QTest::qWait(500);
        auto skeleton = window->findChild<QQuickItem*>(QStringLiteral("skeletonLoader"));
        QVERIFY(skeleton);
        auto item = skeleton->property("item").value<QQuickItem*>();
        QVERIFY(item);
        const auto rows = itemsNamed(item, "skeletonChip");
        const auto dividers = itemsNamed(item, "skeletonDivider");
        QCOMPARE(rows.size(), 4);
        QCOMPARE(dividers.size(), 3);  // none after the last row
        auto shimmerObject = item->property("shimmer").value<QObject*>();
        QVERIFY(shimmerObject);
        QCOMPARE(shimmerObject->property("isActive").toBool(), !reduce);

        const auto& n = TovraTokens::neutrals();
        const QColor sunken = toColor(n.bgSunken.dark);
        const QColor hover = toColor(n.bgHover.dark);
        if (reduce) {
            const QImage image = window->grabWindow();
            image.save(screenshotPath(QStringLiteral("dark-skeleton-reduce-motion")));
            for (QQuickItem* chip : rows)
                expectPixel(image, chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint(), sunken,
                            "still placeholder");
        } else {
            // The band lightens the shapes where it passes: find the shot in which it crosses the chips.
            bool lit = false;
            for (int attempt = 0; attempt < 40 && !lit; ++attempt) {
                const QImage image = window->grabWindow();
                QQuickItem* chip = rows.first();
                const QPoint centre = chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint();
                const QColor seen = image.pixelColor(centre);
                // Somewhere between the placeholder's grey and the band's full strength, never anything else.
                QVERIFY2(seen.red() >= sunken.red() - 1 && seen.red() <= hover.red() + 1, qPrintable(describe(seen)));
                if (distance(seen, hover) <= 3) {
                    lit = true;
                    image.save(screenshotPath(QStringLiteral("dark-skeleton")));
                    // Far from the band the dividers keep their border colour.
                    QQuickItem* divider = dividers.first();
                    expectPixel(image, divider->mapToScene(QPointF(divider->width() - 2, 0)).toPoint(),
                                toColor(n.border.dark), "divider away from the band", 3);
                }
                QTest::qWait(30);
            }
            QVERIFY2(lit, "the shimmer never crossed the first chip");
        }
        world.setScanDelay(0);
        QTRY_VERIFY_WITH_TIMEOUT(world.model()->hasLastScan(), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(!skeleton->property("active").toBool(), 2000);
    }
}

// A search typed and taken back a letter at a time, crossing between project sections and the rows of no
// project alone (which have no header): after each letter the list is drawn whole where it says its rows
// are, as the X server shows the window, and nothing stays below its last row. The rows are the test's own
// scripted processes: four project folders and a folder of none, rows with and without a folder line.
void ScreenshotTest::searchNarrowsAndWidens() {
    std::vector<ServiceProcess> services;
    std::int32_t pid = 61000;
    for (const auto& [folder, count] : std::vector<std::pair<std::string, int>>{
             {"qz-alpha", 3}, {"qz-alps", 2}, {"qz-beta", 3}, {"qz-bravo", 2}, {"qz-loose", 4}}) {
        const std::string root = std::string(ScriptedScans::home) + "/scratch/" + folder;
        for (int i = 0; i < count; ++i) {
            ServiceProcess service;
            service.pid = ++pid;
            service.processName = "python3";
            service.user = "dev";
            service.uptimeSeconds = 30;
            // Servers in a folder of their own have a folder line; those in the project's own folder none.
            service.commandLine = "/usr/bin/python3 -m http.server " + std::to_string(8100 + pid % 1000);
            service.workingDirectory = i % 2 ? root : root + "/svc" + std::to_string(i);
            if (folder != "qz-loose") service.projectRoot = root;
            service.sockets.push_back(ListeningSocket{8100 + pid % 1000, {"127.0.0.1"}, std::nullopt});
            services.push_back(service);
        }
    }
    m_world->setTheme(QStringLiteral("light"));
    m_world->setServices(services);
    rescan();
    m_world->model()->setFilter(ScannerModel::Filter::All);
    m_world->model()->setGroupByProject(true);
    const QSize before = m_window->size();
    const auto restore = qScopeGuard([&] {
        m_world->model()->setSearch(QString());
        m_window->resize(before);
        backToFixture();
    });
    // Shorter than the sections, so rows leave the view and come back.
    m_window->resize(900, 520);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->size(), QSize(900, 520), 2000);

    const QStringList typed = {"qz",  "qz-",  "qz-l", "qz-lo", "qz-l", "qz-",   "qz-a", "qz-al",
                               "qz-", "qz-l", "qz-",  "qz-b",  "qz-",  "qz-lo", "qz-",  "q"};
    // First as fast as a typist: one letter a turn of the event loop.
    for (const QString& search : typed) {
        m_world->model()->setSearch(search);
        QTest::qWait(0);
    }
    const auto& n = TovraTokens::neutrals();
    const QColor background = toColor(n.bgElev.light);
    const QColor border = toColor(n.border.light);
    auto* rows = m_world->model()->rows();
    int step = 0;
    for (const QString& search : typed) {
        m_world->model()->setSearch(search);
        QTest::qWait(150);
        const QImage image =
            m_window->screen()->grabWindow(m_window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        image.save(screenshotPath(QStringLiteral("light-search-%1").arg(step++, 2, 10, QLatin1Char('0'))));
        const QString where = QStringLiteral("after \u201c%1\u201d").arg(search);

        // Headers while the rows are in more than one group, or in a project.
        const bool sections = !rows->onlyLooseGroup();
        const QList<QQuickItem*> headers = itemsNamed(m_list, "projectHeader");
        QVERIFY2(headers.isEmpty() != sections, qPrintable(where));

        // What the list draws, top to bottom: its rows by index and its headers, in the scene.
        QList<QRectF> drawn;
        const QRectF view = m_list->mapRectToScene(QRectF(0, 0, m_list->width(), m_list->height()));
        for (int index = 0; index < rows->rowCount(); ++index) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
            if (!item || !item->isVisible()) continue;
            const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (!place.intersects(view)) continue;
            drawn << place;
            if (place.bottom() > view.bottom()) continue;
            // Drawn where it is: ink inside it, and its separator along its bottom edge.
            int ink = 0;
            for (int y = int(place.top()) + 2; y < int(place.bottom()) - 2; ++y)
                for (int x = 8; x < image.width() - 8; x += 3)
                    if (distance(image.pixelColor(x, y), background) > 60) ++ink;
            QVERIFY2(ink >= 50, qPrintable(QStringLiteral("%1: row %2 at y %3 has %4 inked pixels")
                                               .arg(where)
                                               .arg(index)
                                               .arg(place.top())
                                               .arg(ink)));
            expectPixelNear(image, scenePoint(item, 4, item->height() - 0.5), border, "a row's separator");
        }
        for (QQuickItem* header : headers) {
            const QRectF place = header->mapRectToScene(QRectF(0, 0, header->width(), header->height()));
            if (place.intersects(view)) drawn << place;
        }
        QVERIFY2(!drawn.isEmpty(), qPrintable(where));
        std::sort(drawn.begin(), drawn.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
        // One after the other from the top, with no band between them.
        QVERIFY2(std::abs(drawn.first().top() - view.top()) < 1, qPrintable(where));
        for (qsizetype i = 1; i < drawn.size(); ++i)
            QVERIFY2(std::abs(drawn[i].top() - drawn[i - 1].bottom()) < 1,
                     qPrintable(QStringLiteral("%1: a gap from %2 to %3")
                                    .arg(where)
                                    .arg(drawn[i - 1].bottom())
                                    .arg(drawn[i].top())));
        // Below the last, down to the list's bottom edge: the list's background only (the last row's own
        // separator is its bottom line).
        for (int y = int(std::ceil(drawn.last().bottom())) + 1; y < int(view.bottom()) - 1; ++y)
            for (int x = int(view.left()); x < int(view.right()); ++x)
                QVERIFY2(distance(image.pixelColor(x, y), background) <= 3,
                         qPrintable(QStringLiteral("%1: %2 at (%3, %4), below the last row, which ends at %5")
                                        .arg(where, describe(image.pixelColor(x, y)))
                                        .arg(x)
                                        .arg(y)
                                        .arg(drawn.last().bottom())));
    }
}

void ScreenshotTest::cleanupTestCase() {
    m_engine.reset();
    m_world.reset();
}

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
