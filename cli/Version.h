// Which release the tool belongs to: the version of the application it is installed with, else "dev".
#pragma once

#include <string>

namespace tovra::Version {

inline constexpr const char* development = "dev";
inline constexpr const char* applicationID = "local.tovra.port";

// The version of the running executable, resolved once at start.
std::string resolve();

// The version for an executable at `path`: its links resolved, the install prefix is two components above
// it (<prefix>/bin/tovra-port), and <prefix>/share/metainfo/local.tovra.port.metainfo.xml gives the version.
std::string forExecutable(const std::string& path);

// The first release's version of an AppStream metainfo file whose <id> is exactly local.tovra.port;
// "dev" when the file is missing, unreadable, too large, not that application's, or has no release version.
std::string fromMetainfo(const std::string& path);

}  // namespace tovra::Version
