// Decides which folder a working directory's project lives in.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::ProjectLocator {

inline constexpr std::array<std::string_view, 13> manifests = {
    "package.json",  "deno.json", "Cargo.toml",    "go.mod",  "pyproject.toml", "requirements.txt", "Gemfile",
    "composer.json", "mix.exs",   "Package.swift", "pom.xml", "build.gradle",   "build.gradle.kts",
};

using Exists = std::function<bool(const std::string& path)>;

// The candidate folders of `path`, nearest first, never "/" nor `stop`.
std::vector<std::string> ancestors(const std::string& path, const std::string& stop);

// A folder of the user's own below home: not Library, no hidden piece.
bool isReadersOwnFolder(const std::string& path, const std::string& home);

// Whether the working directory still exists. A removed folder is no project of its own, but the repository
// or manifest folder it was in still is.
enum class Folder { present, deleted };

// The repository root, else the nearest manifest folder, else the user's own folder; nothing otherwise.
// `workingDirectory` and `home` are compared as they are written: give real paths.
std::optional<std::string> projectRoot(const std::string& workingDirectory, const std::string& home,
                                       const Exists& exists, Folder folder = Folder::present);

// `text` up to the end of its `count`-th component: the text of a folder above (or at) a path, where `text`
// shows that path with its bytes escaped (an escape never writes or hides a "/").
std::string leadingComponents(std::string_view text, std::size_t count);

// The number of components of a path ("/a//b/" has two).
std::size_t componentCount(std::string_view path);

// The path without its last component; "/" above a top-level folder.
std::string parentPath(const std::string& path);

}  // namespace tovra::ProjectLocator
