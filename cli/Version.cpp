#include "Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovra/FileDescriptor.h"

#include <pugixml.hpp>

namespace tovra::Version {
namespace {

// Far more than any metainfo file; a larger one is not ours.
constexpr std::size_t maxMetainfoBytes = 1 << 20;

std::optional<std::string> readSmallRegularFile(const std::string& path) {
    // Non-blocking so that a FIFO put in the file's place cannot stall the tool; checked on the descriptor.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxMetainfoBytes) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.size() > maxMetainfoBytes) return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::string fromMetainfo(const std::string& path) {
    const std::optional<std::string> bytes = readSmallRegularFile(path);
    if (!bytes) return development;
    pugi::xml_document document;
    if (!document.load_buffer(bytes->data(), bytes->size())) return development;
    const pugi::xml_node component = document.child("component");
    if (std::string_view(component.child("id").child_value()) != applicationID) return development;
    const std::string version = component.child("releases").child("release").attribute("version").value();
    return version.empty() ? development : version;
}

std::string forExecutable(const std::string& path) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::canonical(path, error);
    if (error) return development;
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path prefix = folder.parent_path();
    if (folder == prefix) return development;  // an executable directly in / has no prefix
    return fromMetainfo((prefix / "share" / "metainfo" / (std::string(applicationID) + ".metainfo.xml")).string());
}

std::string resolve() {
    std::error_code error;
    // The kernel's link already names the real file; forExecutable resolves links again for other callers.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return development;
    return forExecutable(executable.string());
}

}  // namespace tovra::Version
