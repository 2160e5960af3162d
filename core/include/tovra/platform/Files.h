// Each system implements this: the user's home folder and whether a path exists, as the scan and the
// window resolve project folders and write paths with "~".
#pragma once

#include <optional>
#include <string>

namespace tovra::ProcessServices {

// The user's home folder: $HOME when it is absolute, else the password database's entry.
std::string homeFolder();

// True for an existing file or folder (symbolic links followed).
bool fileExists(const std::string& path);

// The path with every symbolic link, ".", ".." and repeated "/" resolved; nothing when it does not resolve.
std::optional<std::string> realPath(const std::string& path);

}  // namespace tovra::ProcessServices
