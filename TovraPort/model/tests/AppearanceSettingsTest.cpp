// Theme and accent in the suite shared with sibling applications, followed live when they change it.
#include <QtTest>

#include "AppearanceSettings.h"
#include "platform/SystemAppearance.h"

using tovra::AppearanceSettings;
using Theme = AppearanceSettings::Theme;
using Accent = AppearanceSettings::Accent;

namespace {

// Another program writing the suite: replaced through a rename, as QSettings and most writers do, or
// rewritten in place.
void writeFromOutside(const QString& path, const QByteArray& content, bool replace) {
    const char* script =
        "import os, sys\n"
        "path, content, mode = sys.argv[1], sys.argv[2], sys.argv[3]\n"
        "os.makedirs(os.path.dirname(path), exist_ok=True)\n"
        "if mode == 'replace':\n"
        "    tmp = path + '.tmp'\n"
        "    with open(tmp, 'w') as f: f.write(content)\n"
        "    os.replace(tmp, path)\n"
        "else:\n"
        "    with open(path, 'w') as f: f.write(content)\n";
    QProcess writer;
    writer.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path, QString::fromUtf8(content),
                  replace ? QStringLiteral("replace") : QStringLiteral("inplace")});
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitCode(), 0);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class AppearanceSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    QString suite_;

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        suite_ = dir_->filePath(QStringLiteral("tovra/local.tovra.shared.ini"));
    }

    void defaultPathFollowsXdgConfigHome() {
        qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());
        QCOMPARE(AppearanceSettings::defaultSuitePath(), suite_);
        qunsetenv("XDG_CONFIG_HOME");
    }

    void emptySuiteReadsDefaultsAndWritesNothing() {
        AppearanceSettings settings(suite_);
        QCOMPARE(settings.theme(), Theme::System);
        QCOMPARE(settings.accent(), Accent::Purple);
        QCOMPARE(settings.accentName(), QStringLiteral("purple"));
        QTest::qWait(300);
        QVERIFY(!QFile::exists(suite_));
    }

    void badValuesReadAsDefaults_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("other case") << QByteArray("[General]\ntovra-theme=Dark\ntovra-accent=Green\n");
        QTest::newRow("unknown words") << QByteArray("[General]\ntovra-theme=sepia\ntovra-accent=pink\n");
        QTest::newRow("lists, not strings") << QByteArray("[General]\ntovra-theme=dark, light\ntovra-accent=a, b\n");
        QTest::newRow("empty") << QByteArray("[General]\ntovra-theme=\ntovra-accent=\n");
        QTest::newRow("not an ini file") << QByteArray("\x00\xff\xfe garbage", 12);
    }

    void badValuesReadAsDefaults() {
        QFETCH(QByteArray, file);
        writeFromOutside(suite_, file, false);
        const QByteArray before = contents(suite_);
        AppearanceSettings settings(suite_);
        QCOMPARE(settings.theme(), Theme::System);
        QCOMPARE(settings.accent(), Accent::Purple);
        QTest::qWait(300);
        QCOMPARE(contents(suite_), before);  // nothing is written back at creation
    }

    void choicesAreStoredOnlyWhenTheyChange() {
        AppearanceSettings settings(suite_);
        QSignalSpy theme(&settings, &AppearanceSettings::themeChanged);
        QSignalSpy dark(&settings, &AppearanceSettings::darkChanged);
        settings.setTheme(Theme::Dark);
        settings.setAccent(Accent::Orange);
        QCOMPARE(theme.count(), 1);
        QVERIFY(settings.dark());
        QCOMPARE(dark.count(), 1);
        QSettings stored(suite_, QSettings::IniFormat);
        QCOMPARE(stored.value("tovra-theme").toString(), QStringLiteral("dark"));
        QCOMPARE(stored.value("tovra-accent").toString(), QStringLiteral("orange"));

        // Choosing what is already in force writes nothing.
        QTest::qWait(300);
        writeFromOutside(suite_, "[General]\ntovra-theme=dark\ntovra-accent=orange\n; marker\n", false);
        QTest::qWait(400);
        settings.setTheme(Theme::Dark);
        settings.setAccent(Accent::Orange);
        QVERIFY(contents(suite_).contains("; marker"));

        settings.setTheme(Theme::Light);
        QVERIFY(!settings.dark());
        settings.setTheme(Theme::System);
        QCOMPARE(settings.dark(), tovra::SystemAppearance().prefersDark());
    }

    void followsAnotherApplication_data() {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("file replaced") << true << true;
        QTest::newRow("file rewritten in place") << false << true;
        QTest::newRow("settings folder created later") << true << false;
    }

    void followsAnotherApplication() {
        QFETCH(bool, replace);
        QFETCH(bool, folderExists);
        if (folderExists) writeFromOutside(suite_, "[General]\n", false);
        AppearanceSettings settings(suite_);
        QSignalSpy dark(&settings, &AppearanceSettings::darkChanged);

        writeFromOutside(suite_, "[General]\ntovra-theme=dark\n", replace);
        QTRY_COMPARE_WITH_TIMEOUT(settings.theme(), Theme::Dark, 1000);
        QVERIFY(settings.dark());
        QCOMPARE(dark.count(), 1);

        // Again and again: the watch survives every replacement.
        writeFromOutside(suite_, "[General]\ntovra-theme=light\ntovra-accent=blue\n", replace);
        QTRY_COMPARE_WITH_TIMEOUT(settings.theme(), Theme::Light, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(settings.accent(), Accent::Blue, 1000);
        QVERIFY(!settings.dark());

        // The file goes away entirely, then comes back.
        QVERIFY(QFile::remove(suite_));
        QTRY_COMPARE_WITH_TIMEOUT(settings.theme(), Theme::System, 1000);
        writeFromOutside(suite_, "[General]\ntovra-theme=dark\ntovra-accent=blue\n", replace);
        QTRY_COMPARE_WITH_TIMEOUT(settings.theme(), Theme::Dark, 1000);
    }

    void badOutsideValueIsReplacedByTheFallback() {
        writeFromOutside(suite_, "[General]\ntovra-theme=dark\n", true);
        AppearanceSettings settings(suite_);
        QCOMPARE(settings.theme(), Theme::Dark);
        writeFromOutside(suite_, "[General]\ntovra-theme=Dark\n", true);
        QTRY_COMPARE_WITH_TIMEOUT(settings.theme(), Theme::System, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(contents(suite_).contains("tovra-theme=system"), 1000);

        // A bad value that reads as what is already in force stays where it is.
        writeFromOutside(suite_, "[General]\ntovra-theme=Light\n", true);
        QTest::qWait(600);
        QCOMPARE(settings.theme(), Theme::System);
        QVERIFY(contents(suite_).contains("tovra-theme=Light"));
    }

    void rawTexts() {
        QCOMPARE(AppearanceSettings::theme(QStringLiteral("light")), std::optional<Theme>(Theme::Light));
        QCOMPARE(AppearanceSettings::theme(QStringLiteral("LIGHT")), std::optional<Theme>());
        QCOMPARE(AppearanceSettings::accent(QStringLiteral("fuchsia")), std::optional<Accent>(Accent::Fuchsia));
        QCOMPARE(AppearanceSettings::rawText(Accent::Green), QStringLiteral("green"));
        QCOMPARE(AppearanceSettings::rawText(Theme::System), QStringLiteral("system"));
    }

    void colorSchemeValues() {
        using tovra::SystemAppearance;
        QCOMPARE(SystemAppearance::darkFromColorScheme(QVariant(1U)), std::optional<bool>(true));
        QCOMPARE(SystemAppearance::darkFromColorScheme(QVariant(2U)), std::optional<bool>(false));
        QCOMPARE(SystemAppearance::darkFromColorScheme(QVariant(0U)), std::optional<bool>());
        QCOMPARE(SystemAppearance::darkFromColorScheme(QVariant(QStringLiteral("x"))), std::optional<bool>());
    }

    void noSessionBusAnswersAtOnce() {
        QElapsedTimer clock;
        clock.start();
        AppearanceSettings settings(suite_);
        QVERIFY(clock.elapsed() < 1000);
        settings.setReduceMotion(true);
        QVERIFY(settings.reduceMotion());
    }
};

QTEST_MAIN(AppearanceSettingsTest)
#include "AppearanceSettingsTest.moc"
