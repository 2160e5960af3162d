// The /proc texts the native sources read, and the way lsof and ps write what they hold. The expected texts of
// the escaping tables are what lsof 4.95 and procps-ng 4.0.2 print for the same bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/NativeSocketTable.h"
#include "platform/linux/ProcText.h"

using namespace tovra;
using namespace std::string_literals;

namespace {

// A /proc/<pid>/stat line with `name`, the given state, parent, group and start ticks.
std::string statLine(const std::string& name, char state = 'S', int parent = 1, int group = 77,
                     unsigned long long start = 4242) {
    // The start time lands in field 22, counting the pid as field 1, which is where the kernel
    // writes it. The other numbers are filler the parser has to step over.
    return "77 (" + name + ") " + state + " " + std::to_string(parent) + " " + std::to_string(group) +
           " 77 34816 77 4194560 1260 0 0 0 3 1 0 0 20 0 1 0 " + std::to_string(start) +
           " 18612224 2318 18446744073709551615 1 1 0 0 0 0 0 16781312 16386 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(NativeProcText, StatNamesAndFields) {
    struct Case {
        std::string text;
        std::optional<std::string> name;  // nothing: the line does not read
        // These defaults match those of statLine, so a case states only the values it changes.
        char state = 'S';
        std::int32_t parent = 1;
        std::int32_t group = 77;
        std::uint64_t start = 4242;
    };
    // A good line that the broken cases are cut from. Cutting 3 characters into " 4242" leaves "
    // 42", which is still a number, and cutting after all 5 leaves no sign that the number was
    // complete. Both are refused, because a wrong start time would otherwise pass for a real one.
    // Cases that join a broken head to this line's tail check the separators: a doubled space, a
    // letter inside a number or a two-letter state refuses the line, while a negative parent is
    // accepted.
    const std::string full = statLine("node");
    const Case cases[] = {
        {full, "node"},
        {statLine("a b) (c"), "a b) (c"},  // only the last ")" ends the name
        {statLine("my (dev) app"), "my (dev) app"},
        {statLine(")"), ")"},
        {statLine("(("), "(("},
        {statLine(""), ""},
        {statLine("x) S 1 2 3", 'R', 9, 10, 11), "x) S 1 2 3", 'R', 9, 10, 11},
        {statLine("kworker/u60:0-kvfree_rcu_reclaim", 'I', 2, 0), "kworker/u60:0-kvfree_rcu_reclaim", 'I', 2, 0},
        {statLine("tab\there\nline"), "tab\there\nline"},
        {statLine("zombie", 'Z', 400, 400, 18446744073709551615ULL), "zombie", 'Z', 400, 400, 18446744073709551615ULL},
        // Cut short: before the start time, inside it, or right after it with nothing following.
        {full.substr(0, full.find(" 4242")), std::nullopt},
        {full.substr(0, full.find(" 4242") + 3), std::nullopt},
        {full.substr(0, full.find(" 4242") + 5), std::nullopt},
        {full.substr(0, 10), std::nullopt},
        {"", std::nullopt},
        {"77 node) S 1 77", std::nullopt},
        {"(node) S 1 77" + full.substr(full.find(") S") + 9), std::nullopt},
        {"x7 (node)" + full.substr(full.find(") S") + 1), std::nullopt},
        {"77 (node)S 1 77" + full.substr(full.find(") S") + 7), std::nullopt},
        {statLine("node", 'S', -5), "node", 'S', -5},
        {"77 (node) S 1x 77" + full.substr(full.find(") S") + 7), std::nullopt},
        {"77 (node) SS 1 77" + full.substr(full.find(") S") + 7), std::nullopt},
        {"77 (node) S 1  77" + full.substr(full.find(") S") + 7), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto stat = ProcText::parseStat(c.text);
        // Past this point the result and the expected name are either both present or both absent,
        // so the dereferences below are valid. A mismatch ends the test here, leaving the later
        // cases unrun.
        ASSERT_EQ(stat.has_value(), c.name.has_value());
        if (!stat) continue;
        EXPECT_EQ(stat->name, *c.name);
        EXPECT_EQ(stat->state, c.state);
        EXPECT_EQ(stat->parentPID, c.parent);
        EXPECT_EQ(stat->groupID, c.group);
        EXPECT_EQ(stat->startTicks, c.start);
    }
}

TEST(NativeProcText, EffectiveUserFromStatus) {
    const std::string head = "Name:\tnode\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t77\nPid:\t77\nPPid:\t1\n";
    // The Uid line lists the real, effective, saved and filesystem ids in that order. The first
    // case uses four different numbers, so taking the wrong column would show: 1001 is the second.
    // 4294967294 fits in 32 bits, while 4294967296 is 2 to the power 32 and is refused instead of
    // wrapping to 0, which would read as root. A value cut to "100" is refused too, since the
    // missing digits could change the user.
    const struct {
        std::string text;
        std::optional<std::uint32_t> uid;
    } cases[] = {
        {head + "Uid:\t1000\t1001\t1002\t1003\nGid:\t0\t0\t0\t0\n", 1001},
        {"Uid:\t0\t33\t0\t33\n", 33},
        {head + "Uid:\t0\t4294967294\t0\t0\n", 4294967294u},
        {head + "Uid:\t0\t4294967296\t0\t0\n", std::nullopt},
        {head + "Uid:\t1000\t100", std::nullopt},  // cut inside the effective id
        {head + "Uid:\t1000", std::nullopt},
        {head + "Uid:\t1000\t\t1\t1\n", std::nullopt},
        {head + "Uid:\t1000\tx\t1\t1\n", std::nullopt},
        {head, std::nullopt},
        {"Name:\tUid:\t5\t6\t7\t8\n", std::nullopt},  // a name is no Uid line
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProcText::effectiveUserID(c.text), c.uid);
    }
}

TEST(NativeProcText, SocketInodesOfDescriptorLinks) {
    // The whole link has to have the form socket:[digits], so a file whose path merely ends that
    // way is not taken for a socket. The largest 64-bit value is accepted and the next one is
    // refused instead of wrapping to 0.
    const struct {
        std::string link;
        std::optional<std::uint64_t> inode;
    } cases[] = {
        {"socket:[12345]", 12345},
        {"socket:[18446744073709551615]", 18446744073709551615ULL},
        {"socket:[18446744073709551616]", std::nullopt},
        {"socket:[]", std::nullopt},
        {"socket:[12a]", std::nullopt},
        {"socket:[123", std::nullopt},
        {"socket:123]", std::nullopt},
        {"pipe:[12345]", std::nullopt},
        {"anon_inode:[eventpoll]", std::nullopt},
        {"/home/me/socket:[1]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(ProcText::socketInode(c.link), c.inode);
    }
}

TEST(NativeProcText, NamesAndFoldersAsLsofPrintsThem) {
    // Control bytes with a usual letter escape get it, such as \t; others become a caret and the
    // character 64 places higher, so 0x01 gives ^A and 0x1b gives ^[. A backslash is doubled, so
    // escapes can be told from text that looks like them. Beyond ASCII, a printable sequence
    // passes unchanged and other bytes are written as \x with two hex digits. After a bad byte,
    // decoding resumes at the next one: ff c3 a9 gives \xff and then an intact "é".
    const struct {
        std::string raw;
        std::string printed;
    } cases[] = {
        {"node", "node"},
        {"my (dev) app", "my (dev) app"},
        {"a\"b'c%d", "a\"b'c%d"},
        {"tab\there", "tab\\there"},
        {"nl\nx", "nl\\nx"},
        {"\b\f\r", "\\b\\f\\r"},
        {"a\x01z\x1b\x1c\x1f", "a^Az^[^\\^_"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xe2\x80\x8b\xc2\xa0\xef\xbb\xbf\xcc\x80", "\xe2\x80\x8b\xc2\xa0\xef\xbb\xbf\xcc\x80"},  // printable to libc
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xff", "\\xff"},
        {"\xff\xc3\xa9", "\\xff\xc3\xa9"},             // one bad byte, then back in step
        {"\xc2\x85", "\\xc2\\x85"},                    // well-formed but a control: every byte
        {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"},           // line separator
        {"\xcd\xb8", "\\xcd\\xb8"},                    // unassigned
        {"\xef\xbf\xbf", "\\xef\\xbf\\xbf"},           // non-character
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"a\xc3", "a\\xc3"},                           // cut inside a sequence
        {"/tmp/gone (deleted)", "/tmp/gone (deleted)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ProcText::lsofEscaped(c.raw), c.printed);
    }
}

TEST(NativeProcText, CommandTextAsPsPrintsIt) {
    // A control gives "?" while the text is still valid UTF-8, but "." after the first invalid
    // byte, and that switch lasts to the end of the text. In the last case before the empty one,
    // "é" passes, c2 85 is one control and gives one "?", ff gives another and flips the switch,
    // and the closing "é" is then two high bytes and gives two more, four in all.
    const struct {
        std::string raw;
        std::string printed;
    } cases[] = {
        {"node server.js --port 8000", "node server.js --port 8000"},
        {"a\tb\x01\x1f\x7f", "a?b???"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"\xe2\x80\x8e\xc2\xad\xee\x80\x80", "\xe2\x80\x8e\xc2\xad\xee\x80\x80"},  // printable to libc
        {"a\xc2\x85z", "a?z"},  // a control beyond ASCII: one "?" for the sequence
        {"a\xc2\x9f\xc2\xa0", "a?\xc2\xa0"},
        {"a\xe2\x80\xa8z", "a?z"},
        {"a\xef\xbf\xbfz", "a?z"},
        {"a\xf4\x90\x80\x80\xc3\xa9", "a?\xc3\xa9"},  // past U+10FFFF: not printable, still in step
        {"a\xff", "a?"},
        // From the first byte that is not UTF-8 on, every high byte is "?" and every control ".".
        {"\xc3\xa9\xff\xc3\xa9z", "\xc3\xa9???z"},
        {"\xff\x01\x7f\tz", "?...z"},
        {"a\xed\xa0\x80z", "a???z"},
        {"a\xe0\x80\x80", "a???"},
        {"a\xc0\xaf", "a??"},
        {"a\xf7\xbf\xbf\xbf", "a????"},
        {"a\xe9\x80z", "a??z"},
        {"a\xe2\x80", "a??"},
        {"\xc3\xa9\xc2\x85\xff\xc3\xa9", "\xc3\xa9?\?\?\?"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ProcText::psEscaped(c.raw), c.printed);
    }
}

TEST(NativeProcText, CommandLinesAsPsShowsThem) {
    // Longer than the 128 KiB that ps reads, so the end of this argument has to be cut off.
    const std::string longArgument(200000, 'x');
    // The s suffix keeps the NUL bytes inside these strings; built from a plain literal, a string
    // would end at the first one. In "--port\0008000" the octal escape takes three digits, which
    // leaves "8000" as the next argument. Each NUL between arguments becomes a space and the ends
    // are trimmed, so three NULs after "title" show as three spaces. A command line with no bytes
    // shows the name in brackets, with <defunct> added for state Z, whereas one made of NULs alone
    // shows "?".
    const struct {
        std::string cmdline;
        std::string name;
        char state;
        std::string shown;
    } cases[] = {
        {"/usr/bin/node\0server.js\0--port\0008000\0"s, "node", 'S', "/usr/bin/node server.js --port 8000"},
        {"python3\0-c\0a  b\0"s, "python3", 'S', "python3 -c a  b"},
        {"sh\0-c\0new\nline\0\0"s, "sh", 'S', "sh -c new line"},
        {"\0-c\0x\0"s, "python3", 'S', "-c x"},  // empty first argument
        {"  spaced  \0"s, "x", 'S', "spaced"},   // the table's reader trims
        {"  \0"s, "x", 'S', ""},
        {"\0"s, "x", 'S', "?"},
        {"\0\0\0"s, "x", 'S', "?"},
        {"no terminator"s, "x", 'S', "no terminator"},  // a process that rewrote its arguments
        {"title\0\0\0garbage left behind"s, "x", 'S', "title   garbage left behind"},
        {"tab\there\0"s, "x", 'S', "tab?here"},
        {"", "kthreadd", 'S', "[kthreadd]"},
        {"", "kworker/0:1-events", 'I', "[kworker/0:1-events]"},
        {"", "true", 'Z', "[true] <defunct>"},
        {"", "tab\tname", 'S', "[tab?name]"},
        {"", "", 'S', "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline);
        EXPECT_EQ(ProcText::psCommandLine(c.cmdline, c.name, c.state), c.shown);
    }
    // ps reads one byte less than its 128 KiB buffer.
    const auto shown = ProcText::psCommandLine("sh\0"s + longArgument + "\0"s, "sh", 'S');
    EXPECT_EQ(shown.size(), ProcText::psCommandLineLimit - 1);
    EXPECT_EQ(shown.substr(0, 4), "sh x");
    // "sh" and its NUL take 3 bytes, and with limit - 4 more the text is limit - 1 bytes, exactly
    // what is read, so the closing NUL falls outside. The next string is one byte shorter: its
    // closing NUL is read as well but does not count in the shown length, which is limit - 2.
    const std::string filling = "sh\0"s + std::string(ProcText::psCommandLineLimit - 4, 'y') + "\0"s;
    EXPECT_EQ(ProcText::psCommandLine(filling, "sh", 'S').size(), ProcText::psCommandLineLimit - 1);
    const std::string within = "sh\0"s + std::string(ProcText::psCommandLineLimit - 5, 'y') + "\0"s;
    EXPECT_EQ(ProcText::psCommandLine(within, "sh", 'S').size(), ProcText::psCommandLineLimit - 2);
}

TEST(NativeProcText, ElapsedSecondsInWholeSeconds) {
    // The age is the time since boot less startTicks / hz, rounded down. At 10 seconds, a process
    // started at tick 1 of 100 per second is 9.99 seconds old and shows 9; 250 ticks at 250 per
    // second are one second, so 5 seconds becomes 4. A start later than the clock reading gives 0
    // and not a negative age. A rate of 0 also gives 0, so it must be caught before the division.
    const struct {
        std::int64_t bootNanoseconds;
        std::uint64_t startTicks;
        long hz;
        std::int64_t seconds;
    } cases[] = {
        {10'000'000'000, 0, 100, 10},
        {10'999'999'999, 0, 100, 10},  // floored, as ps does
        {10'000'000'000, 1, 100, 9},
        {10'005'000'000, 1, 100, 9},
        {10'000'000'000, 1000, 100, 0},
        {10'000'000'000, 2000, 100, 0},  // started "after now": a clock read before the process began
        {183845'000'000'000, 0, 100, 183845},
        {5'000'000'000, 250, 250, 4},
        {10'000'000'000, 0, 0, 0},
        {-1, 0, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bootNanoseconds) + " " + std::to_string(c.startTicks));
        EXPECT_EQ(ProcText::elapsedSeconds(c.bootNanoseconds, c.startTicks, c.hz), c.seconds);
    }
}

TEST(NativeProcText, AddressesAsLsofPrintsThem) {
    const struct {
        int family;
        std::string address;
        std::string printed;
    } cases[] = {
        {AF_INET, "0.0.0.0", "*"},
        {AF_INET, "127.0.0.1", "127.0.0.1"},
        {AF_INET, "192.0.2.2", "192.0.2.2"},
        {AF_INET6, "::", "*"},
        {AF_INET6, "::ffff:0.0.0.0", "*"},
        {AF_INET6, "::ffff:127.0.0.1", "127.0.0.1"},
        {AF_INET6, "::ffff:255.255.255.255", "255.255.255.255"},
        {AF_INET6, "::1", "[::1]"},
        {AF_INET6, "fe80::fc:ff:fe00:1", "[fe80::fc:ff:fe00:1]"},  // no scope: lsof prints none
        {AF_INET6, "2001:db8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]"},
        {AF_INET6, "::127.0.0.2", "[::127.0.0.2]"},
        {AF_INET6, "::ffff:0:1.2.3.4", "[::ffff:0:102:304]"},
        {AF_INET6, "1:2:3:4:5:6:7:0", "[1:2:3:4:5:6:7:0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Sixteen bytes hold either family. For AF_INET, inet_pton fills just the first four and
        // the rest stay zero.
        std::array<unsigned char, 16> bytes{};
        ASSERT_EQ(::inet_pton(c.family, c.address.c_str(), bytes.data()), 1);
        EXPECT_EQ(ProcText::lsofAddress(c.family, bytes), c.printed);
    }
}

TEST(NativeProcText, ListenersOfProcNetTcp) {
    // State 0A marks a listening socket. Row 2 is an established connection, row 3 has inode 0,
    // row 4 ends before its inode, row 5 has a seven-digit address and row 6 has a port that is
    // not hex, so these are skipped without losing the rows after them. Row 7 ends right after its
    // inode, with no line feed, and still counts.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 10295 1 "
        "000000008f71cc49 100 0 0 10 0\n"
        "   1: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 20001 1 "
        "0000000000000000 100 0 0 10 0\n"
        "   2: 0100007F:0BB8 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 20002 1\n"
        "   3: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1\n"
        "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000\n"
        "   5: 0100007:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 20005 1\n"
        "   6: 0100007F:1G93 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 20006 1\n"
        "   7: 0202000A:FFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 20007";
    // Ports are plain hex, so 07E8 is 7 * 256 + 232 = 2024. Addresses are 32-bit words printed in
    // the byte order of a little-endian machine, so 0100007F reads backwards as 7F 00 00 01, or
    // 127.0.0.1.
    const std::vector<NativeSocketTable::Listener> v4 = {
        {10295, 2024, "*", 0}, {20001, 3000, "127.0.0.1", 1000}, {20007, 65535, "10.0.2.2", 1000}};
    EXPECT_EQ(NativeSocketTable::fromProcNet(tcp, AF_INET), v4);

    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:DC09 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 16252 1 00000000631c2391 100 0 0 10 0\n"
        "   1: 00000000000000000000000001000000:B18D 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 16248 1 0000000069a1d067 100 0 0 10 0\n"
        "   2: 00000000000000000000000000000000:82A3 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 16251 1\n"
        "   3: 0000000000000000FFFF000000000000:80A3 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 16253 1\n"
        "   4: 000080FE00000000FF00FC00010000FE:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 16254 1\n"
        "   5: 0100007F:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 16255 1\n";
    const std::vector<NativeSocketTable::Listener> v6 = {{16252, 56329, "127.0.0.1"},
                                                         {16248, 45453, "[::1]"},
                                                         {16251, 33443, "*"},
                                                         {16253, 32931, "*"},
                                                         {16254, 80, "[fe80::fc:ff:fe00:1]"}};
    EXPECT_EQ(NativeSocketTable::fromProcNet(tcp6, AF_INET6), v6);
    // Read as the other family, only the line whose address has that family's length passes.
    const std::vector<NativeSocketTable::Listener> misread = {{16255, 80, "127.0.0.1"}};
    EXPECT_EQ(NativeSocketTable::fromProcNet(tcp6, AF_INET), misread);
    // An empty text and a family that is neither IPv4 nor IPv6 both give an empty list.
    EXPECT_TRUE(NativeSocketTable::fromProcNet("", AF_INET).empty());
    EXPECT_TRUE(NativeSocketTable::fromProcNet(tcp, AF_UNIX).empty());
}

// The fallback and the netlink dump read the same kernel tables: on this machine they must agree. Other tests
// open and close listeners meanwhile, and a /proc/net read that spans a change can repeat or skip lines, so
// the two are compared as sets and read again until one pair is taken from a quiet moment.
TEST(NativeProcText, ProcNetFilesAgreeWithTheNetlinkDump) {
    for (const auto& [family, path] : {std::pair{AF_INET, "/proc/net/tcp"}, std::pair{AF_INET6, "/proc/net/tcp6"}}) {
        SCOPED_TRACE(path);
        // Sorting by inode brings repeated rows together so that std::unique can drop them. Rows
        // are dropped only when wholly equal, so two that share an inode but differ elsewhere stay
        // and can still make the comparison fail.
        auto unique = [](std::vector<NativeSocketTable::Listener> listeners) {
            auto byInode = [](const auto& a, const auto& b) { return a.inode < b.inode; };
            std::sort(listeners.begin(), listeners.end(), byInode);
            listeners.erase(std::unique(listeners.begin(), listeners.end()), listeners.end());
            return listeners;
        };
        std::vector<NativeSocketTable::Listener> dumped;
        std::vector<NativeSocketTable::Listener> read;
        bool available = true;
        // The waits add up to about one second at most. The last pair read is kept after the loop,
        // so if the two sources keep differing, the failure below prints what they held.
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto fromDump = NativeSocketTable::fromSockDiag(family);
            auto fromFile = NativeSocketTable::fromProcNetFile(path, family);
            if (!fromDump || !fromFile) {
                available = false;  // a family this kernel does not have
                break;
            }
            dumped = unique(*fromDump);
            read = unique(*fromFile);
            if (dumped == read) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (available) {
            EXPECT_EQ(dumped, read);
        }
    }
    // A table that cannot be opened gives no value, which the loop above relies on to tell a
    // family the kernel lacks from one with no listeners.
    EXPECT_FALSE(NativeSocketTable::fromProcNetFile("/proc/net/no-such-table", AF_INET));
}

TEST(NativeProcText, ProcessIDsAmongProcNames) {
    // A name counts only in the form the kernel writes: digits alone, no sign, no leading zero,
    // and from 1 to 2147483647. This keeps "self" and "thread-self" out and gives each process a
    // single spelling, so "0123" is not read as 123.
    const struct {
        std::string name;
        std::optional<std::int32_t> pid;
    } cases[] = {
        {"1", 1},
        {"4242", 4242},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"0", std::nullopt},
        {"0123", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"self", std::nullopt},
        {"thread-self", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcText::processID(c.name), c.pid);
    }
}

}  // namespace

TEST(NativeProcText, EffectiveCapabilities) {
    // The value is hex and has to come from the CapEff line, not from CapInh before it or CapBnd
    // after it. Zero is a real answer, a process with no capabilities, and differs from no value.
    // That is why the cut line of eleven zeros is refused: read as a number it would wrongly say
    // the process has none.
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"Name:\tx\nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\nCapBnd:\t0\n", 0x1ffffffffffULL},
        {"Name:\tx\nCapEff:\t0000000000000000\n", 0},
        {"Name:\tx\nCapEff:\t00000000000", std::nullopt},  // cut inside the number
        {"Name:\tx\nCapEff:\tzz\n", std::nullopt},
        {"Name:\tx\n", std::nullopt},
    };
    for (const auto& [status, capabilities] : cases) {
        EXPECT_EQ(ProcText::effectiveCapabilities(status), capabilities) << status;
    }
}
