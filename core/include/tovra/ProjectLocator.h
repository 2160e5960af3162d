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

// The repository root, else the nearest manifest folder, else the user's own folder; nothing otherwise.
std::optional<std::string> projectRoot(const std::string& workingDirectory, const std::string& home,
                                       const Exists& exists);

// The path without its last component; "/" above a top-level folder.
std::string parentPath(const std::string& path);

}  // namespace tovra::ProjectLocator
