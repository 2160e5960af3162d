/*
 * Finds the project folder a working directory belongs to by climbing towards the home folder and
 * probing for marker files, with small path helpers beside it. The helpers work on text alone; the
 * file system is consulted only through the exists callback that projectRoot receives.
 */
#include "tovra/ProjectLocator.h"

#include <algorithm>

namespace tovra::ProjectLocator {
namespace {

std::string normalised(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// "/a/b/" gives "/a", "/a" gives "/", and a relative name without a slash gives "". The root is
// its own parent, so a caller that loops must stop at "/" itself.
std::string parentPath(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    std::string parent = trimmed.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return parent;
}

// Nearest first, starting with path itself; neither stop nor "/" is included. If stop is not on
// the way up, the climb goes on to the root.
std::vector<std::string> ancestors(const std::string& path, const std::string& stop) {
    std::vector<std::string> candidates;
    std::string current = path;
    while (current != "/" && current != stop && !current.empty()) {
        candidates.push_back(current);
        current = parentPath(current);
    }
    return candidates;
}

bool isReadersOwnFolder(const std::string& path, const std::string& home) {
    if (home.empty()) return false;
    // The added slash keeps "/home/ann" from matching "/home/anna/site".
    const std::string prefix = home + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::vector<std::string_view> pieces;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Only a top-level Library is refused, while a component starting with a dot is refused at any
    // depth.
    if (pieces.empty() || pieces.front() == "Library") return false;
    for (const auto piece : pieces) {
        if (piece.front() == '.') return false;
    }
    return true;
}

std::optional<std::string> projectRoot(const std::string& workingDirectory, const std::string& homeFolder,
                                       const Exists& exists, Folder folder) {
    const std::string directory = normalised(workingDirectory);
    const std::string home = normalised(homeFolder);
    // A path that is not absolute ("(unreachable)/..." for a folder outside our root) would be looked up from
    // our own working directory.
    if (directory.empty() || directory.front() != '/') return std::nullopt;
    if (directory == "/" || directory == home) return std::nullopt;

    // A deleted folder can hold no markers, so the climb starts at its parent.
    const auto candidates = ancestors(folder == Folder::deleted ? parentPath(directory) : directory, home);
    // The whole climb is searched for .git before any manifest is tried, so a package inside a
    // repository resolves to the repository, not to the package.
    for (const auto& candidate : candidates) {
        if (exists(candidate + "/.git")) return candidate;
    }
    for (const auto& candidate : candidates) {
        for (const auto manifest : manifests) {
            if (exists(candidate + "/" + std::string(manifest))) return candidate;
        }
    }
    if (folder == Folder::present && isReadersOwnFolder(directory, home)) return directory;
    return std::nullopt;
}

// Keeps the original slashes: two components of "/a//b/c" are "/a//b". With fewer components than
// count, the whole text comes back.
std::string leadingComponents(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    std::size_t at = 0;
    while (at < text.size() && seen < count) {
        while (at < text.size() && text[at] == '/') ++at;
        if (at == text.size()) break;
        at = std::min(text.find('/', at), text.size());
        ++seen;
    }
    return std::string(text.substr(0, at));
}

// Counts the places where a component begins, so repeated and trailing slashes add nothing:
// "/a//b/" has 2.
std::size_t componentCount(std::string_view path) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] != '/' && (at == 0 || path[at - 1] == '/')) ++count;
    }
    return count;
}

}  // namespace tovra::ProjectLocator
