// The design tokens as values and as the QML singleton sees them, font registration with its one log
// line, and the icon provider.
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

#include "Tovra.h"
#include "TovraFonts.h"
#include "TovraIcons.h"
#include "TovraTokens.h"

using namespace tovra;

namespace {

QStringList captured;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg && QLatin1String(context.category) == QLatin1String("local.tovra.port.fonts"))
        captured.append(message);
}

// An asset folder with the build's fonts, less the given base names.
void copyFontsExcept(const QTemporaryDir& dir, const QStringList& missing) {
    QDir().mkpath(dir.filePath(QStringLiteral("fonts")));
    for (const QString& base : TovraFonts::files()) {
        if (missing.contains(base)) continue;
        QFile::copy(QStringLiteral(TOVRA_BUILD_ASSET_DIR "/fonts/") + base + QStringLiteral(".ttf"),
                    dir.filePath(QStringLiteral("fonts/") + base + QStringLiteral(".ttf")));
    }
}

}  // namespace

class TokensTest : public QObject {
    Q_OBJECT

  private slots:
    void colourPairsResolvePerAppearance_data();
    void colourPairsResolvePerAppearance();
    void accentsFromRawText();
    void paletteFollowsAppearance();
    void shadowRadii();
    void animations();
    // Before the registrations from temporary folders, whose files are gone once each case ends.
    void fontFamiliesResolve();
    void countsHaveDigitsOfOneWidth();
    void fontsRegisterWithOneLogLine_data();
    void fontsRegisterWithOneLogLine();
    void iconsTakeTheirColour();
};

void TokensTest::colourPairsResolvePerAppearance_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QColor>("dark");
    QTest::newRow("bg") << "bg" << QColor(250, 250, 249) << QColor(11, 11, 12);
    QTest::newRow("bgElev") << "bgElev" << QColor(255, 255, 255) << QColor(19, 19, 21);
    QTest::newRow("bgSunken") << "bgSunken" << QColor(244, 244, 242) << QColor(15, 15, 17);
    QTest::newRow("border") << "border" << QColor(233, 233, 230) << QColor(34, 34, 38);
    QTest::newRow("text3") << "text3" << QColor(107, 107, 116) << QColor(135, 135, 145);
    QTest::newRow("warnSoft") << "warnSoft" << QColor(167, 76, 8, 20) << QColor(245, 158, 11, 26);
    QTest::newRow("danger") << "danger" << QColor(196, 29, 29) << QColor(248, 113, 113);
    QTest::newRow("dangerSoft") << "dangerSoft" << QColor(196, 29, 29, 20) << QColor(248, 113, 113, 26);
}

void TokensTest::colourPairsResolvePerAppearance() {
    QFETCH(QString, token);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);
    Tovra tovra;
    QSignalSpy changed(&tovra, &Tovra::darkChanged);
    QCOMPARE(tovra.property(qPrintable(token)).value<QColor>().rgba(), light.rgba());
    tovra.setDark(true);
    QCOMPARE(tovra.property(qPrintable(token)).value<QColor>().rgba(), dark.rgba());
    tovra.setDark(true);
    QCOMPARE(changed.count(), 1);
}

void TokensTest::accentsFromRawText() {
    QCOMPARE(TovraTokens::accentFromRawValue("purple"), TovraTokens::Accent::purple);
    QCOMPARE(TovraTokens::accentFromRawValue("orange"), TovraTokens::Accent::orange);
    QVERIFY(!TovraTokens::accentFromRawValue("Purple"));
    QVERIFY(!TovraTokens::accentFromRawValue("red"));
    QVERIFY(!TovraTokens::accentFromRawValue(""));
    Tovra tovra;
    QCOMPARE(tovra.accent(), QStringLiteral("purple"));  // nothing set: purple
    tovra.setAccent(QStringLiteral("green"));
    QCOMPARE(tovra.accentColors()->accent(), QColor(0, 117, 39));
    tovra.setAccent(QStringLiteral("Green"));
    QCOMPARE(tovra.accent(), QStringLiteral("purple"));
    QCOMPARE(tovra.accents(), QStringList({"purple", "fuchsia", "green", "blue", "orange"}));
}

void TokensTest::paletteFollowsAppearance() {
    Tovra tovra;
    TovraAccentColors* blue = tovra.paletteNamed(QStringLiteral("blue"));
    QCOMPARE(blue->soft().rgba(), QColor(0, 94, 219, 23).rgba());
    QCOMPARE(blue->onAccent(), QColor(255, 255, 255));
    tovra.setDark(true);
    QCOMPARE(blue->accent(), QColor(0, 229, 255));
    QCOMPARE(blue->ring().rgba(), QColor(0, 229, 255, 128).rgba());
    // Text on an accent fill in dark appearance is the dark background.
    QCOMPARE(blue->onAccent(), tovra.bg());
    QCOMPARE(tovra.palette(4)->name(), QStringLiteral("orange"));
    QCOMPARE(tovra.palette(9)->name(), QStringLiteral("purple"));
}

void TokensTest::shadowRadii() {
    QVERIFY(TovraTokens::ShadowPair::none().light.empty() && TovraTokens::ShadowPair::none().dark.empty());
    const auto& glow = TovraTokens::palette(TovraTokens::Accent::purple).glow;
    QCOMPARE(glow.dark.size(), 2u);
    QCOMPARE(glow.dark[0].radius(), 0.5);
    QCOMPARE(glow.dark[1].radius(), 9.0);
    QCOMPARE(glow.light[1].radius(), 5.0);
    QCOMPARE(glow.light[1].y, 4.0);
    QCOMPARE(TovraTokens::shadow2().light[0].radius(), 8.0);
    const TovraTokens::ShadowLayer narrowed{0, 0, 2, -4, {}};
    QCOMPARE(narrowed.radius(), 0.0);
    QCOMPARE(TovraTokens::palette(TovraTokens::Accent::green).glow.dark[1].color,
             TovraTokens::rgb255(124, 255, 0, 128));
    Tovra tovra;
    const QVariantMap layer = tovra.shadow2()->dark().first().toMap();
    QCOMPARE(layer.value("radius").toDouble(), 8.0);
    QCOMPARE(layer.value("color").value<QColor>().rgba(), QColor(0, 0, 0, 153).rgba());
}

void TokensTest::animations() {
    Tovra tovra;
    QCOMPARE(tovra.hover().duration(), 150);
    QCOMPARE(tovra.spring().duration(), 320);
    QCOMPARE(tovra.hover().easing().type(), QEasingCurve::BezierSpline);
    // The spring overshoots before it settles.
    qreal highest = 0;
    for (int i = 0; i <= 100; ++i) highest = std::max(highest, tovra.spring().easing().valueForProgress(i / 100.0));
    QVERIFY(highest > 1.05);
    QCOMPARE(tovra.spring().easing().valueForProgress(1.0), 1.0);
}

void TokensTest::fontsRegisterWithOneLogLine_data() {
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("logged");
    QTest::newRow("all present") << QStringList() << QStringList();
    QTest::newRow("one missing") << QStringList{"GeistMono-Medium"}
                                 << QStringList{"Could not register bundled fonts: GeistMono-Medium"};
    QTest::newRow("two missing, in list order")
        << QStringList{"StackSansNotch-SemiBold", "Geist-Medium"}
        << QStringList{"Could not register bundled fonts: Geist-Medium, StackSansNotch-SemiBold"};
}

void TokensTest::fontsRegisterWithOneLogLine() {
    QFETCH(QStringList, missing);
    QFETCH(QStringList, logged);
    QTemporaryDir dir;
    copyFontsExcept(dir, missing);
    captured.clear();
    const auto previous = qInstallMessageHandler(capture);
    const QStringList failed = TovraFonts::registerAndReport(dir.path());
    // The same files a second time: already registered counts as registered.
    const QStringList again = TovraFonts::registerFrom(dir.path());
    qInstallMessageHandler(previous);
    QCOMPARE(captured, logged);
    QCOMPARE(again, failed);
    QCOMPARE(failed.size(), missing.size());
}

void TokensTest::fontFamiliesResolve() {
    QCOMPARE(TovraFonts::registerFrom(QStringLiteral(TOVRA_BUILD_ASSET_DIR)), QStringList());
    Tovra tovra;
    const struct {
        const char* family;
        int weight;
    } cases[] = {
        {"Geist", 400},
        {"Geist", 500},
        {"Geist", 600},
        {"Geist Mono", 400},
        {"Geist Mono", 600},
        {"Stack Sans Notch", 600},
        {"Stack Sans Notch", 400},
    };
    for (const auto& c : cases) {
        const QFontInfo info(tovra.font(QString::fromLatin1(c.family), 13.5, c.weight));
        QCOMPARE(info.family(), QString::fromLatin1(c.family));
        QCOMPARE(info.weight(), c.weight);
    }
    // Every type token the views name is drawn with a bundled face of its own family and weight, not with
    // a fallback.
    const QMetaObject& meta = Tovra::staticMetaObject;
    int typeTokens = 0;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.metaType() != QMetaType::fromType<QFont>()) continue;
        ++typeTokens;
        const QFont font = property.read(&tovra).value<QFont>();
        const QFontInfo info(font);
        QVERIFY2(info.family() == font.family(), property.name());
        QVERIFY2(info.weight() == font.weight(), property.name());
    }
    QVERIFY(typeTokens > 0);
}

// Counts that change in place keep the text after them still: every digit of the faces they are drawn in
// has one width, and the derived face is Geist itself in everything but its figures.
void TokensTest::countsHaveDigitsOfOneWidth() {
    QCOMPARE(TovraFonts::registerFrom(QStringLiteral(TOVRA_BUILD_ASSET_DIR)), QStringList());
    Tovra tovra;
    for (const QFont& font : {tovra.counts(), tovra.mono(), tovra.monoPort()}) {
        QCOMPARE(QFontInfo(font).family(), font.family());
        const QFontMetricsF metrics(font);
        std::set<qreal> advances;
        for (char digit = '0'; digit <= '9'; ++digit) advances.insert(metrics.horizontalAdvance(QChar(digit)));
        QVERIFY2(advances.size() == 1, qPrintable(font.family()));
    }
    const QFontMetricsF counts(tovra.counts());
    QCOMPARE(counts.horizontalAdvance(QStringLiteral("1 processes \u00b7 1 ports")),
             counts.horizontalAdvance(QStringLiteral("2 processes \u00b7 2 ports")));
    const QFontMetricsF body(tovra.body());
    QCOMPARE(counts.horizontalAdvance(QStringLiteral("processes \u00b7 ports")),
             body.horizontalAdvance(QStringLiteral("processes \u00b7 ports")));
    QCOMPARE(counts.height(), body.height());
}

void TokensTest::iconsTakeTheirColour() {
    TovraIconProvider provider(QStringLiteral(TOVRA_BUILD_ASSET_DIR "/icons"));
    QSize size;
    const QImage icon = provider.requestImage(QStringLiteral("xmark.circle/c41d1d"), &size, QSize(32, 32));
    QCOMPARE(size, QSize(32, 32));
    int painted = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() == 255) {
                ++painted;
                QCOMPARE(c.rgb(), QColor(196, 29, 29).rgb());
            }
        }
    QVERIFY(painted > 20);
    // At a tag's 11 pixels the thin strokes still reach the colour somewhere.
    for (const char* symbol : {"checkmark.shield", "hand.raised.fill", "clock.badge.exclamationmark", "terminal"}) {
        const QImage small =
            provider.requestImage(QString::fromLatin1(symbol) + QStringLiteral("/13763a"), &size, QSize(11, 11));
        int full = 0;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x) full += small.pixelColor(x, y).alpha() >= 245 ? 1 : 0;
        QVERIFY2(full >= 2, symbol);
    }
    // Unknown symbols and anything that is not a symbol name draw nothing and read no file.
    for (const QString& id : {QStringLiteral("no.such.symbol/000000"), QStringLiteral("../fonts/Geist-Regular/000000"),
                              QStringLiteral("/etc/passwd"), QString()}) {
        QVERIFY(provider.coloredSvg(id.section(u'/', 0, -2), Qt::black).isEmpty());
        const QImage nothing = provider.requestImage(id, &size, QSize(8, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) QCOMPARE(nothing.pixelColor(x, y).alpha(), 0);
    }
}

QTEST_MAIN(TokensTest)
#include "TokensTest.moc"
