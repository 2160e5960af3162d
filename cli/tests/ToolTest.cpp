#include "Tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SampleScan.h"
#include "TestSupport.h"

namespace tovra {
namespace {

const std::string usageText =
    "usage: tovra-port --json [--commands]\n"
    "\n"
    "  --json       print the processes listening on TCP ports, as JSON\n"
    "  --commands   include each process's full command line; it may hold secrets\n"
    "  --version    print the version\n"
    "  --help       print this help";

TEST(Tool, UsageText) {
    EXPECT_EQ(Tool::usage().size(), 246u);
    EXPECT_EQ(Tool::usage(), usageText);
    EXPECT_NE(Tool::usage().back(), '\n');
    // Descriptions start in column 16 on every option line.
    for (const char* option : {"  --json ", "  --commands ", "  --version ", "  --help "}) {
        const auto line = Tool::usage().find(option);
        ASSERT_NE(line, std::string::npos) << option;
        EXPECT_NE(Tool::usage()[line + 15], ' ') << option;
        EXPECT_EQ(Tool::usage()[line + 14], ' ') << option;
    }
}

TEST(Tool, KnownArgumentsAreExactlyFive) {
    EXPECT_EQ(Tool::known(), (std::set<std::string, std::less<>>{"--json", "--commands", "--version", "--help", "-h"}));
}

// Records what the report path asked of the machine, in order.
struct FakeMachine {
    std::vector<std::string> calls;
    std::vector<ProvenanceReader::Record> records{{.pid = 20311, .startSeconds = 1766051100, .provenance = {}}};
    std::vector<ProvenanceReader::Record> recordsScanned;

    Tool::Environment environment(std::vector<ServiceProcess> services = testing::sampleServices()) {
        return Tool::Environment{
            testing::sampleVersion,
            [this] {
                calls.push_back("now");
                return testing::sampleMoment();
            },
            [this] {
                calls.push_back("readProvenance");
                return records;
            },
            [this, services](const std::vector<ProvenanceReader::Record>& given) {
                calls.push_back("scan");
                recordsScanned = given;
                return ScanResult{services, {}};
            },
        };
    }
};

enum class Outcome { usage, version, report, failure };

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    Outcome outcome;
    std::string failure;  // the message after "tovra-port: "
};
// Test names and failures show the row's name rather than its bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) {
    *out << row.name;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

void expectOutcome(const ArgumentCase& row, int status, const std::string& out, const std::string& err,
                   const std::string& version) {
    switch (row.outcome) {
        case Outcome::usage:
            EXPECT_EQ(status, 0);
            EXPECT_EQ(out, usageText + "\n");
            EXPECT_EQ(err, "");
            break;
        case Outcome::version:
            EXPECT_EQ(status, 0);
            EXPECT_EQ(out, "tovra-port " + version + "\n");
            EXPECT_EQ(err, "");
            break;
        case Outcome::report: {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "");
            ASSERT_GE(out.size(), 3u);
            // Exactly one line feed after the document.
            EXPECT_EQ(out.substr(out.size() - 2), "}\n");
            const auto document = nlohmann::json::parse(out, nullptr, false);
            ASSERT_FALSE(document.is_discarded()) << out;
            EXPECT_EQ(document["generator"], "tovra-port " + version);
            EXPECT_EQ(document["schema"], 1);
            EXPECT_TRUE(document["processes"].is_array());
            break;
        }
        case Outcome::failure:
            EXPECT_EQ(status, 64);
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "tovra-port: " + row.failure + "\n\n" + usageText + "\n");
            break;
    }
}

TEST_P(Arguments, InProcess) {
    const ArgumentCase& row = GetParam();
    FakeMachine machine;
    Tool::Output output;
    const int status = Tool::run(row.arguments, machine.environment(), output);
    expectOutcome(row, status, output.standardOutput, output.standardError, testing::sampleVersion);
    if (row.outcome == Outcome::report) {
        // Time first, then the launched-processes file, then the scan with exactly its records.
        EXPECT_EQ(machine.calls, (std::vector<std::string>{"now", "readProvenance", "scan"}));
        EXPECT_EQ(machine.recordsScanned, machine.records);
        const bool commands =
            std::find(row.arguments.begin(), row.arguments.end(), "--commands") != row.arguments.end();
        const ScanReport expected(testing::sampleServices(), testing::sampleMoment(), testing::sampleVersion, commands);
        EXPECT_EQ(output.standardOutput, std::get<std::string>(expected.json()) + "\n");
    } else {
        EXPECT_TRUE(machine.calls.empty()) << "nothing is read or scanned unless a report is printed";
    }
}

TEST_P(Arguments, BuiltTool) {
    const ArgumentCase& row = GetParam();
    const testing::Finished run = testing::runProgram(TOVRA_TOOL, row.arguments);
    ASSERT_FALSE(run.timedOut);
    expectOutcome(row, run.status, run.standardOutput, run.standardError, "dev");
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Arguments,
    ::testing::Values(
        ArgumentCase{"noArguments", {}, Outcome::failure, "nothing to do"},
        ArgumentCase{"commandsAlone", {"--commands"}, Outcome::failure, "nothing to do"},
        ArgumentCase{"commandsTwice", {"--commands", "--commands"}, Outcome::failure, "nothing to do"},
        ArgumentCase{"unknownAfterJson", {"--json", "--verbose"}, Outcome::failure, "unknown option --verbose"},
        ArgumentCase{"unknownBeforeHelp", {"-x", "--help"}, Outcome::failure, "unknown option -x"},
        ArgumentCase{"unknownAfterHelp", {"--help", "-x"}, Outcome::failure, "unknown option -x"},
        ArgumentCase{"firstUnknownIsNamed", {"--json", "-a", "-b"}, Outcome::failure, "unknown option -a"},
        ArgumentCase{"emptyArgument", {""}, Outcome::failure, "unknown option "},
        ArgumentCase{"capitals", {"--JSON"}, Outcome::failure, "unknown option --JSON"},
        ArgumentCase{"attachedValue", {"--json=1"}, Outcome::failure, "unknown option --json=1"},
        ArgumentCase{"singleDashLetter", {"-j"}, Outcome::failure, "unknown option -j"},
        ArgumentCase{"trailingSpace", {"--json "}, Outcome::failure, "unknown option --json "},
        ArgumentCase{"programPathIsNotAnArgument", {"tovra-port"}, Outcome::failure, "unknown option tovra-port"},
        ArgumentCase{"help", {"--help"}, Outcome::usage, ""}, ArgumentCase{"shortHelp", {"-h"}, Outcome::usage, ""},
        ArgumentCase{"helpWithJson", {"--help", "--json"}, Outcome::usage, ""},
        ArgumentCase{"jsonThenHelp", {"--json", "--commands", "--help"}, Outcome::usage, ""},
        ArgumentCase{"shortHelpWithVersion", {"-h", "--version"}, Outcome::usage, ""},
        ArgumentCase{"version", {"--version"}, Outcome::version, ""},
        ArgumentCase{"versionWithJson", {"--json", "--version"}, Outcome::version, ""},
        ArgumentCase{"json", {"--json"}, Outcome::report, ""},
        ArgumentCase{"jsonTwiceWithCommands", {"--json", "--commands", "--json"}, Outcome::report, ""}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST(Tool, EntryPrintsTheExactReport) {
    FakeMachine machine;
    Tool::Output output;
    ASSERT_EQ(Tool::run({"--json", "--commands"}, machine.environment(), output), 0);
    EXPECT_EQ(output.standardOutput, testing::readFile(TOVRA_CLI_FIXTURES "/report.json"));
}

TEST(Tool, NoListeningProcessesStillGiveADocument) {
    FakeMachine machine;
    Tool::Output output;
    ASSERT_EQ(Tool::run({"--json"}, machine.environment({}), output), 0);
    const auto document = nlohmann::json::parse(output.standardOutput);
    EXPECT_EQ(document["processes"], nlohmann::json::array());
    EXPECT_EQ(document.size(), 4u);
}

TEST(Tool, EncodingFailureGoesToStandardErrorOnly) {
    Tool::Output output;
    EXPECT_EQ(Tool::finishReport(ScanReport::EncodingError{"invalid UTF-8 byte at index 3: 0xFF"}, output), 70);
    EXPECT_EQ(output.standardOutput, "");
    EXPECT_EQ(output.standardError, "tovra-port: could not encode the scan: invalid UTF-8 byte at index 3: 0xFF\n");
}

TEST(Tool, ProcessTextsThatAreNotUTF8StillGiveAReport) {
    ServiceProcess odd{.pid = 31, .processName = "\xC3", .user = "ann"};
    odd.sockets = {{.port = 40000, .addresses = {"*"}}};
    FakeMachine machine;
    Tool::Output output;
    EXPECT_EQ(Tool::run({"--json"}, machine.environment({odd}), output), 0);
    EXPECT_EQ(output.standardError, "");
    EXPECT_EQ(nlohmann::json::parse(output.standardOutput)["processes"][0]["name"], "\xEF\xBF\xBD");
}

TEST(Tool, WriteAllDeliversALargeBufferThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string bytes(3 << 20, 'x');  // far beyond a pipe's buffer: the write loop must carry on
    for (std::size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, count);
    });
    const int error = Tool::writeAll(fds[1], bytes);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(received, bytes);
}

TEST(Tool, WriteAllReportsTheFailure) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(Tool::writeAll(full, "{}\n"), ENOSPC);
    ::close(full);
    EXPECT_EQ(Tool::writeAll(-1, "{}\n"), EBADF);
    EXPECT_EQ(Tool::writeAll(-1, ""), 0) << "nothing to write is no write at all";
}

TEST(Tool, OutputThatCannotBeWrittenIsNotASuccess) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"}, {"--help"}, {"--json"}}) {
        const testing::Finished run = testing::runProgramWritingTo("/dev/full", TOVRA_TOOL, arguments);
        EXPECT_EQ(run.status, 74) << arguments.front();
        EXPECT_EQ(run.standardError, "tovra-port: could not write the output: No space left on device\n")
            << arguments.front();
    }
}

// Started with only a handful of descriptors, the tool cannot look at the machine's processes: it says so and
// fails, rather than printing a report that lists fewer of them (or none).
TEST(Tool, ScanThatRunsOutOfDescriptorsFails) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own (its memory checks open pipes) and reports false
    // errors without them; the scan's failure itself is tested under them in the core's own test.
    GTEST_SKIP() << "the sanitizer runtime cannot run with five descriptors";
#endif
    const testing::Finished run =
        testing::runProgram("/bin/sh", {"-c", "ulimit -n 5 && exec \"$0\" --json", TOVRA_TOOL});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, Tool::scanFailed);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError, "tovra-port: the scan failed: Too many open files\n");
}

}  // namespace
}  // namespace tovra
