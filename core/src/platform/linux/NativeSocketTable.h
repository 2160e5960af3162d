// The machine's listening TCP sockets as the kernel keeps them: one entry per socket, with the inode that the
// descriptors of its owners point at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/ProcFiles.h"

namespace tovra::NativeSocketTable {

struct Listener {
    std::uint64_t inode = 0;
    std::int64_t port = 0;
    std::string address;       // as lsof prints it
    std::uint32_t userID = 0;  // of the process that opened it; the kernel tells it to anyone

    bool operator==(const Listener&) const = default;
};

// Both families from netlink sock_diag; a family the dump cannot give is read from /proc/net/tcp or tcp6. A
// family that neither gives for lack of descriptors or memory is noted in `shortage`.
std::vector<Listener> listeners(ProcFiles::Shortage& shortage);
std::vector<Listener> listeners();

// One family's dump from sock_diag; nothing when netlink cannot answer (no such family, no permission, ...).
std::optional<std::vector<Listener>> fromSockDiag(int family);

// A /proc/net/tcp-style text, whole.
std::vector<Listener> fromProcNet(std::string_view text, int family);

// One family's /proc/net file, read line by line; nothing when it cannot be opened.
std::optional<std::vector<Listener>> fromProcNetFile(const char* path, int family);

}  // namespace tovra::NativeSocketTable
