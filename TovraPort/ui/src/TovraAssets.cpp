/*
 * Derives the asset folder from the executable's by text alone: /usr/bin gives
 * /usr/share/tovra-port, whether or not that exists.
 */
#include "TovraAssets.h"

#include <QCoreApplication>
#include <QDir>

namespace tovra::TovraAssets {

QString folderForExecutableIn(const QString& executableFolder) {
    return QDir::cleanPath(executableFolder + QStringLiteral("/../share/tovra-port"));
}

QString folder() {
    return folderForExecutableIn(QCoreApplication::applicationDirPath());
}

}  // namespace tovra::TovraAssets
