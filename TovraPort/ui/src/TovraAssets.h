// Where the window's fonts and icons live: share/tovra-port beside the executable's bin folder, the same
// in a build tree (<build>/bin, <build>/share/tovra-port) and in an installed prefix.
#pragma once

#include <QString>

namespace tovra::TovraAssets {

QString folderForExecutableIn(const QString& executableFolder);
// For the running application (needs a QCoreApplication).
QString folder();

}  // namespace tovra::TovraAssets
