#include "platform/linux/NativeSocketTable.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/linux/ProcFiles.h"
#include "platform/linux/ProcText.h"

namespace tovra::NativeSocketTable {

namespace {

using ProcFiles::Fd;

// A dump that stops answering must not hold the scan: every wait for the next part is bounded.
constexpr int receiveTimeoutMilliseconds = 2000;
// Far more than any machine has; a kernel that keeps sending is not listened to forever.
constexpr std::size_t mostParts = 1 << 20;

std::optional<Listener> listenerOf(const inet_diag_msg& message) {
    if (message.idiag_state != TCP_LISTEN || message.idiag_inode == 0) return std::nullopt;
    if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), message.id.idiag_src, message.idiag_family == AF_INET ? 4 : 16);
    auto address = ProcText::lsofAddress(message.idiag_family, bytes);
    if (address.empty()) return std::nullopt;
    return Listener{message.idiag_inode, ntohs(message.id.idiag_sport), std::move(address), message.idiag_uid};
}

}  // namespace

std::optional<std::vector<Listener>> fromSockDiag(int family) {
    Fd channel(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!channel) return std::nullopt;
    timeval timeout{receiveTimeoutMilliseconds / 1000, (receiveTimeoutMilliseconds % 1000) * 1000};
    if (::setsockopt(channel.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    constexpr std::uint32_t sequence = 1;
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.header.nlmsg_seq = sequence;
    query.request.sdiag_family = static_cast<std::uint8_t>(family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1U << TCP_LISTEN;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(channel.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query)) {
        return std::nullopt;
    }

    std::vector<Listener> found;
    alignas(nlmsghdr) std::array<char, 64 * 1024> buffer;
    for (std::size_t parts = 0; parts < mostParts; ++parts) {
        sockaddr_nl sender{};
        iovec slot{buffer.data(), buffer.size()};
        msghdr envelope{};
        envelope.msg_name = &sender;
        envelope.msg_namelen = sizeof sender;
        envelope.msg_iov = &slot;
        envelope.msg_iovlen = 1;
        const auto got = ::recvmsg(channel.get(), &envelope, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || (envelope.msg_flags & MSG_TRUNC) != 0 || sender.nl_pid != 0) return std::nullopt;

        auto remaining = static_cast<int>(got);
        // The netlink macros compare the header's unsigned length with the signed count they are given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_seq != sequence) continue;
            if (header->nlmsg_type == NLMSG_DONE) return found;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            inet_diag_msg message;
            std::memcpy(&message, NLMSG_DATA(header), sizeof message);
            if (auto listener = listenerOf(message)) found.push_back(std::move(*listener));
        }
    }
    return std::nullopt;
}

std::vector<Listener> fromProcNet(std::string_view text, int family) {
    std::vector<Listener> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto parsed = ProcText::parseTcpLine(line, family)) {
            found.push_back({parsed->inode, parsed->port, std::move(parsed->address), parsed->userID});
        }
    }
    return found;
}

std::optional<std::vector<Listener>> fromProcNetFile(const char* path, int family) {
    Fd file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    // Line by line through a fixed buffer: the file lists every connection of the machine, which may be many.
    constexpr std::size_t longestLine = 512;
    std::vector<Listener> found;
    std::array<char, 64 * 1024> buffer;
    std::size_t kept = 0;
    bool skipping = false;  // inside a line too long to be one of the kernel's
    for (;;) {
        const auto got = ::read(file.get(), buffer.data() + kept, buffer.size() - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view text(buffer.data(), kept + static_cast<std::size_t>(got));
        for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
            if (!skipping) {
                auto lines = fromProcNet(text.substr(0, end), family);
                for (auto& listener : lines) found.push_back(std::move(listener));
            }
            skipping = false;
            text.remove_prefix(end + 1);
        }
        if (text.size() > longestLine) {
            skipping = true;
            text = {};
        }
        std::memmove(buffer.data(), text.data(), text.size());
        kept = text.size();
    }
    return found;
}

std::vector<Listener> listeners(ProcFiles::Shortage& shortage) {
    std::vector<Listener> all;
    for (const auto& [family, path] : {std::pair{AF_INET, "/proc/net/tcp"}, std::pair{AF_INET6, "/proc/net/tcp6"}}) {
        auto some = fromSockDiag(family);
        const int diagError = errno;
        if (!some) some = fromProcNetFile(path, family);
        if (!some && !shortage.note(errno)) shortage.note(diagError);
        if (some) all.insert(all.end(), std::make_move_iterator(some->begin()), std::make_move_iterator(some->end()));
    }
    return all;
}

std::vector<Listener> listeners() {
    ProcFiles::Shortage ignored;
    return listeners(ignored);
}

}  // namespace tovra::NativeSocketTable
