// What a focus link narrows the window's list to: one folder, or one process and everything it started.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tovra {

struct ViewFocus {
    enum class Kind { folder, process };

    Kind kind = Kind::folder;
    std::string path;      // folder: an absolute, normalised path
    std::int32_t pid = 0;  // process: the process id

    static ViewFocus folder(std::string path) { return {Kind::folder, std::move(path), 0}; }
    static ViewFocus process(std::int32_t pid) { return {Kind::process, {}, pid}; }

    bool operator==(const ViewFocus&) const = default;
};

}  // namespace tovra

template <>
struct std::hash<tovra::ViewFocus> {
    std::size_t operator()(const tovra::ViewFocus& f) const noexcept {
        return f.kind == tovra::ViewFocus::Kind::folder ? std::hash<std::string>{}(f.path)
                                                        : std::hash<std::int32_t>{}(f.pid) ^ 0x5bd1e995U;
    }
};
