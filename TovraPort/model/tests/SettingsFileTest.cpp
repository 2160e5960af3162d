// Settings files that are not sane settings files: a FIFO at the path, a file of a gigabyte, one value of
// hundreds of megabytes. Start-up neither waits nor runs out of memory, and the file is left as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include "AppearanceSettings.h"
#include "ScannerModel.h"
#include "SettingsFile.h"

using tovra::AppearanceSettings;
using tovra::SettingsFile;

namespace {

enum class Kind { fifo, sized };

struct BadFile {
    const char* what;
    Kind kind;
    QByteArray head;  // the file's first bytes; the rest up to `size` is a hole (reads as zero bytes)
    qint64 size;
    bool readable;  // whether the values in `head` are taken
};

const QByteArray darkTheme = "[General]\ntovra-theme=dark\nsoundEnabled=false\n";

std::vector<BadFile> cases() {
    return {
        {"a FIFO", Kind::fifo, {}, 0, false},
        {"a file of 1 GiB", Kind::sized, darkTheme, qint64{1} << 30, false},
        {"a value of 200 MB", Kind::sized, "[General]\ntovra-theme=dark", 200'000'000, false},
        {"one byte over 1 MiB", Kind::sized, darkTheme + "#", SettingsFile::maxBytes + 1, false},
        {"exactly 1 MiB", Kind::sized, darkTheme + "#", SettingsFile::maxBytes, true},
    };
}

bool make(const QString& path, const BadFile& file) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    if (file.kind == Kind::fifo) return ::mkfifo(name.constData(), 0600) == 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, file.head.constData(), static_cast<size_t>(file.head.size())) == file.head.size() &&
                    ::ftruncate(fd, file.size) == 0;
    ::close(fd);
    return ok;
}

// What a later look at the file can tell about it: kind, size and last change.
struct Footprint {
    mode_t type = 0;
    off_t size = 0;
    timespec changed{};
    bool operator==(const Footprint& other) const {
        return type == other.type && size == other.size && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

Footprint footprint(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return {static_cast<mode_t>(status.st_mode & S_IFMT), status.st_size, status.st_mtim};
}

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Nothing here may touch the real user's settings, not even as a fallback.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_.path()));
    }

    void oddFilesReadAsAbsentAndAreLeftAlone() {
        for (const BadFile& c : cases()) {
            QTemporaryDir dir;
            const QString own = dir.filePath(QStringLiteral("tovra/local.tovra.port.ini"));
            QVERIFY2(make(own, c), c.what);
            const Footprint before = footprint(own);

            SettingsFile settings(own);
            QCOMPARE_EQ(SettingsFile::usable(own), c.readable);
            QCOMPARE_EQ(settings.value(QStringLiteral("tovra-theme")).toString(),
                        c.readable ? QStringLiteral("dark") : QString());
            if (c.readable) continue;
            QVERIFY2(!settings.setValue(QStringLiteral("soundEnabled"), false), c.what);
            settings.reload();
            QVERIFY2(footprint(own) == before, c.what);

            // The model's own switches: defaults, and a choice made now stays in memory only.
            tovra::ScannerModel::Environment environment;
            environment.settingsPath = own;
            tovra::ScannerModel model(environment);
            QVERIFY2(model.soundEnabled(), c.what);
            model.setSoundEnabled(false);
            QVERIFY2(!model.soundEnabled(), c.what);
            QVERIFY2(footprint(own) == before, c.what);
        }
    }

    void anOddSharedSuiteIsLeftAlone() {
        for (const BadFile& c : cases()) {
            if (c.readable) continue;
            QTemporaryDir dir;
            // The application's own settings, where the choices go instead, start empty each time.
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
            const QString suite = dir.filePath(QStringLiteral("tovra/local.tovra.shared.ini"));
            QVERIFY2(make(suite, c), c.what);
            const Footprint before = footprint(suite);

            AppearanceSettings settings(suite);
            QCOMPARE(settings.theme(), AppearanceSettings::Theme::System);
            QVERIFY2(settings.suitePath() != suite, c.what);
            settings.setTheme(AppearanceSettings::Theme::Dark);
            QVERIFY2(footprint(suite) == before, c.what);
        }
    }

    // A file that turns odd while the window runs (another program puts a FIFO in its place) is not read
    // on the next change notice, and the choice made after it is not written.
    void aFileThatTurnsOddLaterIsNotRead() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        SettingsFile settings(path);
        QVERIFY(settings.setValue(QStringLiteral("tovra-theme"), QStringLiteral("dark")));
        QCOMPARE(settings.value(QStringLiteral("tovra-theme")).toString(), QStringLiteral("dark"));

        QVERIFY(QFile::remove(path));
        QVERIFY(make(path, cases().front()));
        settings.reload();
        QCOMPARE(settings.value(QStringLiteral("tovra-theme")), QVariant());
        QVERIFY(!settings.setValue(QStringLiteral("tovra-theme"), QStringLiteral("light")));
        QCOMPARE(footprint(path).type, static_cast<mode_t>(S_IFIFO));
    }

  private:
    QTemporaryDir configHome_;
};

QTEST_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
