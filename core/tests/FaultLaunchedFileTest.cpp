// The launched-processes file belongs to another program, which may replace it at any moment and may leave
// anything at its path. A read gives one whole version of the file or nothing, never a mixture, never a hang;
// and the tool's report stays valid whatever lies there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "FaultSupport.h"
#include "TestSupport.h"
#include "tovra/ProcessServices.h"
#include "tovra/ProvenanceReader.h"
#include "tovra/UntrustedText.h"

using namespace tovra;
using Json = nlohmann::json;
using test::Clock;
using test::secondsSince;

namespace {

// A valid file of `count` entries, all of one agent, so a version can be told from the others by its records.
std::string version(const std::string& agent, std::size_t count, std::int32_t firstPid = 1000) {
    // Process ids and start times both count up with the entry, so no two entries of a version are
    // the same. The agent's name also goes into the session id, which makes records of different
    // versions unequal.
    Json entries = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({{"pid", firstPid + static_cast<std::int32_t>(i)},
                           {"startTime", {{"seconds", 1797580000 + static_cast<std::int64_t>(i)}}},
                           {"sessionId", "session-" + agent},
                           {"agent", agent}});
    }
    return Json{{"schema", 1}, {"processes", entries}}.dump();
}

// The stream is a temporary, so the bytes are flushed and the file closed before chmod runs. The
// mode is set with chmod because the umask would otherwise strip bits such as the group write in
// 0664.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// A refused file and a file without usable records both come back as an empty vector; callers
// cannot tell them apart.
std::vector<ProvenanceReader::Record> readRecords(const std::string& path) {
    auto bytes = ProvenanceReader::readOwnedFile(path);
    return bytes ? ProvenanceReader::parse(*bytes) : std::vector<ProvenanceReader::Record>{};
}

// Work on a thread of its own until the owner goes, on every path out of a test.
class Background {
  public:
    // The work gets a reference to the stop flag and has to poll it: the destructor sets the flag
    // and then joins, so work that ignored it would block the test for ever.
    explicit Background(std::function<void(const std::atomic<bool>& stop)> work)
        : thread_([this, work = std::move(work)] { work(stop_); }) {}
    // The running thread holds this object's address, so a copy would not own the thread's flag.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Declared before the thread, because members are initialised in this order and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The file's folder under a home of its own.
struct LaunchedFile {
    // The order of members matters: folder and path are both computed from home, which must exist
    // first. The constructor body then creates the folder, but leaves the path itself empty.
    test::TempDir home{"tovra-home"};
    std::string folder = home.str() + "/Library/Application Support/Tovra";
    std::string path = ProvenanceReader::defaultURL(home.str());
    LaunchedFile() { std::filesystem::create_directories(folder); }
};

}  // namespace

TEST(FaultLaunchedFile, ReplacedByRenameWhileReadGivesOneWholeVersionOrNothing) {
    LaunchedFile file;
    // A small version and one close to the size limit, so reads of the large one take a while.
    const std::string small = version("alpha", 3);
    // Starts at 12000 entries and takes off 250 at a time until the text fits the size limit. The
    // result is a file that is accepted but nearly as large as allowed.
    std::size_t count = 12000;
    std::string large = version("beta", count);
    while (large.size() > ProvenanceReader::maxFileBytes) large = version("beta", count -= 250);
    // The large version must still hold more entries than the reader keeps, so that its expected
    // result is exactly maxEntries records: entries beyond the cap are dropped and the file is not
    // refused.
    ASSERT_GT(count, ProvenanceReader::maxEntries);
    const auto expectedSmall = ProvenanceReader::parse(small);
    const auto expectedLarge = ProvenanceReader::parse(large);
    ASSERT_EQ(expectedSmall.size(), 3u);
    ASSERT_EQ(expectedLarge.size(), ProvenanceReader::maxEntries);
    writeFile(file.path, small);

    // Every version the writer leaves at the path, each put there by rename, as a careful writer does; some are
    // files the reader must refuse.
    const std::string staging = file.folder + "/.staging";
    writeFile(file.home.str() + "/elsewhere.json", small);
    std::atomic<std::size_t> replaced{0};
    std::size_t sawSmall = 0, sawLarge = 0, sawNothing = 0;
    {
        Background writer([&](const std::atomic<bool>& stop) {
            for (std::size_t round = 0; !stop; ++round) {
                // Clears what a failed rename may have left behind. Otherwise the link or pipe
                // could not be created, and writeFile would write through an old link or block on
                // opening an old pipe.
                std::filesystem::remove(staging);
                switch (round % 6) {
                    case 0:
                        writeFile(staging, small);
                        break;
                    case 1:
                        writeFile(staging, large);
                        break;
                    case 2:
                        writeFile(staging, small, 0664);
                        break;  // group-writable
                    case 3:
                        // Trailing spaces are valid after a JSON document, so size is the only
                        // thing wrong with this version.
                        writeFile(staging, large + std::string(ProvenanceReader::maxFileBytes, ' '));
                        break;  // too large
                    case 4:
                        // The three steps up lead from Tovra through Application Support and
                        // Library to the home folder, where elsewhere.json lies. The target is a
                        // valid file, so the link itself is the reason to refuse it.
                        std::filesystem::create_symlink(file.folder + "/../../../elsewhere.json", staging);
                        break;
                    // Opening a pipe for reading normally waits for a writer, and none ever comes
                    // here, so a reader that opened it plainly would hang the test.
                    default:
                        ::mkfifo(staging.c_str(), 0600);
                        break;  // a pipe
                }
                // Rename swaps the directory entry in one step: a reader that already has the old
                // file open goes on reading the old bytes, and the path is never missing in
                // between.
                if (::rename(staging.c_str(), file.path.c_str()) == 0) ++replaced;
            }
        });
        const auto start = Clock::now();
        while (secondsSince(start) < 3.0) {
            const auto records = readRecords(file.path);
            if (records.empty()) {
                // Expected often, since four of the six kinds of version have to be refused.
                ++sawNothing;
            } else if (records == expectedSmall) {
                ++sawSmall;
            } else if (records == expectedLarge) {
                ++sawLarge;
            } else {
                // Whole vectors are compared, so even one record from the other version ends up
                // here. The break leaves the loop, and the writer is still stopped and joined at
                // the end of the block.
                ADD_FAILURE() << "a read gave " << records.size() << " records of neither version";
                break;
            }
        }
    }
    // These four checks keep the test from passing without having tested anything: replacements
    // must have happened, and both versions and a refusal must have been seen.
    EXPECT_GT(replaced.load(), 10u);
    EXPECT_GT(sawSmall, 0u);
    EXPECT_GT(sawLarge, 0u);
    EXPECT_GT(sawNothing, 0u);
}

TEST(FaultLaunchedFile, RewrittenInPlaceWhileReadStaysWithinBounds) {
    // A writer that rewrites the file in place, instead of replacing it, breaks the file's contract: a read can
    // then see a torn document, which may still parse and pair one version's fields with another's. The reader
    // cannot tell (file times are too coarse to catch every write), so what must hold is that every read ends
    // and every record it gives is one the rules accept.
    LaunchedFile file;
    const std::string first = version("alpha", 400);
    const std::string second = version("gamma", 400);  // the same shape and length: a torn read still parses
    ASSERT_EQ(first.size(), second.size());
    const auto expectedFirst = ProvenanceReader::parse(first);
    const auto expectedSecond = ProvenanceReader::parse(second);
    writeFile(file.path, first);

    std::size_t reads = 0, torn = 0;
    {
        Background writer([&](const std::atomic<bool>& stop) {
            for (std::size_t round = 0; !stop; ++round) {
                const auto& text = round % 2 == 0 ? second : first;
                // Opening for both input and output keeps the existing contents, where output
                // alone would truncate. The file therefore never shrinks, and a read can find new
                // bytes at the front and old ones behind them.
                std::ofstream out(file.path, std::ios::binary | std::ios::in | std::ios::out);
                // Chunk by chunk, as a writer that flushes as it goes.
                for (std::size_t at = 0; at < text.size(); at += 4096) {
                    out.write(text.data() + at,
                              static_cast<std::streamsize>(std::min<std::size_t>(4096, text.size() - at)));
                    // Without the flush the stream could hold back several chunks, and a read
                    // would have fewer chances to land between two of them.
                    out.flush();
                }
            }
        });
        const auto start = Clock::now();
        while (secondsSince(start) < 1.0) {
            const auto records = readRecords(file.path);
            ++reads;
            // Torn reads are counted, not failed. The number is only recorded with the result, as
            // it depends on timing.
            if (!records.empty() && records != expectedFirst && records != expectedSecond) ++torn;
            for (const auto& record : records) {
                // The rules a record has to meet even when its fields come from two versions: a
                // process id of at least 2, a positive start time, an agent of 1 to 40 Unicode
                // scalars and a session id in valid UTF-8.
                ASSERT_GE(record.pid, 2);
                ASSERT_GT(record.startSeconds, 0);
                const auto agent = UntrustedText::scalarCount(record.provenance.agent);
                ASSERT_TRUE(agent >= 1 && agent <= 40);
                ASSERT_TRUE(test::isValidUTF8(record.provenance.sessionID));
            }
        }
    }
    EXPECT_GT(reads, 10u);
    RecordProperty("tornReads", std::to_string(torn) + " of " + std::to_string(reads));
}

TEST(FaultLaunchedFile, TheToolReportsWhateverLiesAtThePath) {
    const auto tool = test::builtTool();
    if (tool.empty()) GTEST_SKIP() << "no tovra-port in this build tree";
    test::Listener listener({"127.0.0.1"});
    // The entry needs the listener's true start time, since a process id alone may be reused by a
    // later process.
    const auto identity = ProcessServices::identity(listener.child->pid(), ProcessServices::now());
    ASSERT_TRUE(identity);
    const Json matching = {
        {"pid", listener.child->pid()},
        {"startTime", {{"seconds", identity->startSeconds}, {"microseconds", identity->startMicroseconds}}},
        {"sessionId", "s-42"},
        {"agent", "claude"}};
    const std::string valid = Json{{"schema", 1}, {"processes", {matching}}}.dump();

    struct Case {
        const char* name;
        std::function<void(const LaunchedFile&)> prepare;
        // Whether the report is expected to name the launching agent. In every case the listener
        // itself must still be reported.
        bool attributed;
    };
    const std::vector<Case> cases = {
        {"a valid file names the listener", [&](const LaunchedFile& f) { writeFile(f.path, valid); }, true},
        {"no file", [](const LaunchedFile&) {}, false},
        {"a pipe with no writer", [](const LaunchedFile& f) { ::mkfifo(f.path.c_str(), 0600); }, false},
        {"a folder", [](const LaunchedFile& f) { std::filesystem::create_directory(f.path); }, false},
        {"a link to a valid file",
         [&](const LaunchedFile& f) {
             // The target has the content and mode that the first case accepts, so only the link
             // can be the reason for leaving it out.
             writeFile(f.home.str() + "/real.json", valid);
             std::filesystem::create_symlink(f.home.str() + "/real.json", f.path);
         },
         false},
        {"writable by others", [&](const LaunchedFile& f) { writeFile(f.path, valid, 0602); }, false},
        {"one byte over the limit",
         [&](const LaunchedFile& f) {
             // Pads to exactly maxFileBytes + 1 bytes. The document is still valid JSON, so a
             // parser alone would accept it.
             writeFile(f.path, valid + std::string(ProvenanceReader::maxFileBytes + 1 - valid.size(), ' '));
         },
         false},
        {"exactly at the limit",
         [&](const LaunchedFile& f) {
             // One byte less than the case before, and accepted: the limit is inclusive.
             writeFile(f.path, valid + std::string(ProvenanceReader::maxFileBytes - valid.size(), ' '));
         },
         true},
        {"nested a million deep", [](const LaunchedFile& f) { writeFile(f.path, std::string(1000000, '[')); }, false},
        {"nested deep inside a valid file",
         [&](const LaunchedFile& f) {
             // The deep value sits under an unknown key, ahead of the real entries. The parser has
             // to get past 500000 levels without running out of stack and still find the matching
             // process.
             writeFile(f.path, R"({"schema":1,"x":)" + std::string(500000, '[') + std::string(500000, ']') +
                                   R"(,"processes":[)" + matching.dump() + "]}");
         },
         true},
        {"broken UTF-8", [&](const LaunchedFile& f) { writeFile(f.path, "{\"schema\":1,\"processes\":[\xff]}"); },
         false},
        {"a huge number", [](const LaunchedFile& f) { writeFile(f.path, R"({"schema":1e400,"processes":[]})"); },
         false},
        {"NUL bytes", [](const LaunchedFile& f) { writeFile(f.path, std::string("{\"schema\":1\0}", 13)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so nothing that one case left at the path can affect the next.
        LaunchedFile file;
        c.prepare(file);
        const auto run = test::runProgram(tool, {"--json"}, {"HOME=" + file.home.str()}, 30);
        ASSERT_EQ(run.status, 0) << run.err;
        // Catches a read that waits, above all on the pipe, where no writer ever comes.
        EXPECT_LT(run.seconds, 15.0);
        test::expectValidReport(run.out);
        const auto own = test::reportedProcess(run.out, listener.child->pid());
        ASSERT_TRUE(own.is_object());
        // Checked in both directions: a refused file must leave the key out altogether, not give
        // it an empty value.
        EXPECT_EQ(own.contains("launchedBy"), c.attributed);
        if (c.attributed) {
            EXPECT_EQ(own["launchedBy"]["agent"], "claude");
        }
    }
}

TEST(FaultLaunchedFile, TheToolReportsWhileTheFileIsReplaced) {
    const auto tool = test::builtTool();
    if (tool.empty()) GTEST_SKIP() << "no tovra-port in this build tree";
    test::Listener listener({"127.0.0.1"});
    const auto identity = ProcessServices::identity(listener.child->pid(), ProcessServices::now());
    ASSERT_TRUE(identity);
    // Leaves out the microseconds that the previous test gives. The listener is still expected to
    // be attributed, so seconds alone are enough for a match.
    auto fileNaming = [&](const std::string& agent) {
        const Json entry = {{"pid", listener.child->pid()},
                            {"startTime", {{"seconds", identity->startSeconds}}},
                            {"sessionId", "s"},
                            {"agent", agent}};
        Json entries = Json::array({entry});
        // Gives 3001 identical entries, so whichever of them is used, the agent is the same.
        for (int i = 0; i < 3000; ++i) entries.push_back(entry);  // a file that takes a while to read
        return Json{{"schema", 1}, {"processes", entries}}.dump();
    };
    LaunchedFile file;
    const std::string versions[] = {fileNaming("alpha"), fileNaming("beta")};
    writeFile(file.path, versions[0]);
    // Declared after file and versions, so it is destroyed first: the thread has ended before the
    // strings and the home folder it uses go away.
    Background writer([&](const std::atomic<bool>& stop) {
        for (std::size_t round = 0; !stop; ++round) {
            // The previous rename has moved the staging file away, so this creates a new file and
            // does not truncate the one a reader may have open.
            writeFile(file.folder + "/.staging", versions[round % 2]);
            ::rename((file.folder + "/.staging").c_str(), file.path.c_str());
        }
    });
    for (int round = 0; round < 8; ++round) {
        const auto run = test::runProgram(tool, {"--json"}, {"HOME=" + file.home.str()}, 30);
        ASSERT_EQ(run.status, 0) << run.err;
        test::expectValidReport(run.out);
        const auto own = test::reportedProcess(run.out, listener.child->pid());
        ASSERT_TRUE(own.is_object());
        // Stricter than the earlier rename test: both versions are valid and one of them is always
        // at the path, so a missing attribution is a failure here.
        ASSERT_TRUE(own.contains("launchedBy"));
        const auto agent = own["launchedBy"]["agent"].get<std::string>();
        EXPECT_TRUE(agent == "alpha" || agent == "beta") << agent;
    }
}

TEST(FaultLaunchedFile, TheToolReportsWithAnOddHome) {
    const auto tool = test::builtTool();
    if (tool.empty()) GTEST_SKIP() << "no tovra-port in this build tree";
    test::TempDir scratch("tovra-odd-home");
    const auto aFile = scratch.write("plain-file", "x");
    // Homes that are empty, relative, a plain file, absent, the root, or 5000 characters long,
    // which is beyond Linux's usual path limit of 4096. The launched-processes file is optional,
    // so none of them may stop the report.
    for (const std::vector<std::string>& environment : {std::vector<std::string>{"HOME"},
                                                        {"HOME="},
                                                        {"HOME=relative/home"},
                                                        {"HOME=" + aFile},
                                                        {"HOME=/nonexistent/home"},
                                                        {"HOME=/"},
                                                        {"HOME=" + std::string(5000, '/')}}) {
        SCOPED_TRACE(environment[0]);
        const auto run = test::runProgram(tool, {"--json"}, environment, 30);
        ASSERT_EQ(run.status, 0) << run.err;
        test::expectValidReport(run.out);
    }
}
