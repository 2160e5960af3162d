/*
 * Loads each listed font file into the process's font database and collects the base names that
 * fail, so one bad file does not stop the rest.
 */
#include "TovraFonts.h"

#include <QFileInfo>
#include <QFontDatabase>

Q_LOGGING_CATEGORY(lcTovraFonts, "local.tovra.port.fonts")

namespace tovra::TovraFonts {

const QStringList& files() {
    // Built once, on the first call, from the entries of the included list, so the returned
    // reference stays valid until the program ends.
    static const QStringList names{
#include "TovraFontFiles.inc"
    };
    return names;
}

QStringList registerFrom(const QString& assetFolder) {
    QStringList failed;
    for (const QString& base : files()) {
        const QFileInfo file(assetFolder + QStringLiteral("/fonts/") + base + QStringLiteral(".ttf"));
        if (!file.isFile()) {
            failed.append(base);
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        // A valid id is not enough: a file that yields no font family counts as failed too.
        if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            failed.append(base);
            continue;
        }
    }
    return failed;
}

QStringList registerAndReport(const QString& assetFolder) {
    const QStringList failed = registerFrom(assetFolder);
    if (!failed.isEmpty()) {
        qCCritical(lcTovraFonts).noquote() << "Could not register bundled fonts:" << failed.join(QStringLiteral(", "));
    }
    return failed;
}

}  // namespace tovra::TovraFonts
