// Facts about the file system layout that differ between systems.
#pragma once

namespace tovra::PlatformPaths {

// True where the top-level folders tmp, var and etc are links into /private (macOS).
bool foldersLinkIntoPrivate();

}  // namespace tovra::PlatformPaths
