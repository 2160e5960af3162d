// The texts of /proc read as values, and the facts they hold written the way lsof and ps write them, so that
// the native scan gives the same records as the tool path. Pure functions over text: no file is opened here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::ProcText {

// The fields of /proc/<pid>/stat the scan needs.
struct Stat {
    std::string name;  // the kernel's short name, raw bytes
    char state = '?';
    std::int32_t parentPID = 0;
    std::int32_t groupID = 0;
    std::uint64_t startTicks = 0;  // clock ticks since boot
};

// The name is everything between the first "(" and the last ")", since the name itself may hold both; the
// numbers follow the last ")". Nothing when the text is cut short before the start time or a number is bad.
std::optional<Stat> parseStat(std::string_view text);

// The effective user id: the second number of the "Uid:" line of /proc/<pid>/status.
std::optional<std::uint32_t> effectiveUserID(std::string_view status);

// The inode of a descriptor link "socket:[12345]"; nothing for every other kind of descriptor.
std::optional<std::uint64_t> socketInode(std::string_view link);

// A name as lsof prints it: printable UTF-8 as it is, "\\" doubled, control characters as "\n", "\t", ...
// or "^X", every other byte as "\xNN".
std::string lsofEscaped(std::string_view raw);

// A command line as ps prints it: control characters and non-printing characters as "?"; from the first
// byte that is not UTF-8 on, every byte above 0x7f as "?" and every control character as ".".
std::string psEscaped(std::string_view raw);

// ps reads at most this many bytes of a command line, less one.
inline constexpr std::size_t psCommandLineLimit = 128 * 1024;

// The command column of ps from /proc/<pid>/cmdline (arguments separated by NULs), the raw name and the
// state: the arguments joined by spaces ("?" when they are all empty), or "[name]" when the file is empty (kernel
// threads, zombies), with " <defunct>" after a zombie's. Leading and trailing spaces are dropped, as the
// table's reader does.
std::string psCommandLine(std::string_view cmdline, std::string_view name, char state);

// Seconds since a process started, ps's way: whole seconds of boot-relative time, never below 0.
std::int64_t elapsedSeconds(std::int64_t bootNanoseconds, std::uint64_t startTicks, long ticksPerSecond);

// A local address as lsof prints it: "*" for either wildcard, a dotted quad for IPv4 and for IPv4-mapped IPv6,
// any other IPv6 address in brackets. `bytes` holds 4 (IPv4) or 16 (IPv6) bytes in network order.
std::string lsofAddress(int family, const std::array<unsigned char, 16>& bytes);

// One line of /proc/net/tcp or /proc/net/tcp6.
struct TcpLine {
    std::uint64_t inode = 0;
    std::int64_t port = 0;
    std::string address;       // as lsofAddress writes it
    std::uint32_t userID = 0;  // of the process that opened it
};

// A listening socket of the line; nothing for the heading, other states, inode 0 and lines that do not read.
std::optional<TcpLine> parseTcpLine(std::string_view line, int family);

// The effective capabilities: the "CapEff:" line of /proc/<pid>/status as a bit set.
std::optional<std::uint64_t> effectiveCapabilities(std::string_view status);

// A name of /proc that is a process id: decimal digits only, without leading zeros, fitting in 32 bits.
std::optional<std::int32_t> processID(std::string_view name);

}  // namespace tovra::ProcText
