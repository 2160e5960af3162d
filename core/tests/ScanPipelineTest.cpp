#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "tovra/PortScanner.h"

using namespace tovra;

namespace {

// Stands in for lsof and ps: answers each tool's arguments with a scripted text and records every call.
struct ScriptedTools {
    std::string listing;
    std::string table;
    std::string directories;
    std::vector<std::vector<std::string>> calls;

    Runner runner() {
        return [this](const std::string& program, const std::vector<std::string>& arguments, double timeout) {
            EXPECT_EQ(timeout, 6.0);
            EXPECT_EQ(program.front(), '/');
            std::vector<std::string> call = {program};
            call.insert(call.end(), arguments.begin(), arguments.end());
            calls.push_back(call);
            if (arguments == ToolSources::listingArguments()) return listing;
            if (arguments == ToolSources::processTableArguments()) return table;
            return directories;
        };
    }
};

}  // namespace

TEST(ScanPipeline, AnEmptyListingRunsNothingElse) {
    ScriptedTools tools;
    EXPECT_TRUE(PortScanner::scan({}, ToolSources::make(tools.runner())).empty());
    ASSERT_EQ(tools.calls.size(), 1u);
    EXPECT_EQ(tools.calls[0][1], "-nP");
}

TEST(ScanPipeline, StepsFillTheRecordsOfTheListing) {
    // Our own process stands in for the listener, so its identity can be read from the kernel.
    const std::int32_t self = ::getpid();
    test::TempDir home("tovra-home");
    home.write("code/app/.git/HEAD", "");
    ScriptedTools tools;
    tools.listing = "p" + std::to_string(self) + "\ncnode\nLann\nf3\nn127.0.0.1:3000\np999999\ncgone\nn*:80\n";
    // The runner and the shell have pids above the kernel's largest (2^22), so no real process answers for them.
    tools.table = std::to_string(self) +
                  " 4194400 4194400 501 01:00 node server.js\n4194400 4194300 4194400 501 02:00 npm run dev\n"
                  "4194300 1 4194300 501 03:00 -zsh\n";
    tools.directories = "p" + std::to_string(self) + "\nfcwd\nn" + home.str() + "/code/app/web\n";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.str().c_str(), 1);
    const auto services = PortScanner::scan({}, ToolSources::make(tools.runner()));
    ::setenv("HOME", savedHome.c_str(), 1);

    ASSERT_EQ(tools.calls.size(), 3u);
    EXPECT_EQ(tools.calls[2], (std::vector<std::string>{ToolSources::lsofPath(), "-a", "-d", "cwd", "-Fn", "-p",
                                                        "999999," + std::to_string(self)}));

    ASSERT_EQ(services.size(), 2u);
    const auto& gone = services[0];
    EXPECT_EQ(gone.pid, 999999);
    EXPECT_FALSE(gone.identity);
    EXPECT_FALSE(gone.supervisor);
    EXPECT_TRUE(gone.commandLine.empty());

    const auto& node = services[1];
    EXPECT_EQ(node.pid, self);
    ASSERT_TRUE(node.identity);
    EXPECT_EQ(node.uptimeSeconds, 60);
    EXPECT_EQ(node.commandLine, "node server.js");
    EXPECT_EQ(node.ancestorPIDs, (std::vector<std::int32_t>{4194400, 4194300}));
    ASSERT_TRUE(node.supervisor);
    EXPECT_EQ(node.supervisor->leader.pid, 4194400);
    EXPECT_FALSE(node.supervisor->leaderIdentity);  // no process of the kernel is the runner the table claims
    EXPECT_EQ(node.workingDirectory, home.str() + "/code/app/web");
    EXPECT_EQ(node.projectRoot, home.str() + "/code/app");
}

TEST(ScanPipeline, FailedProcessTableLeavesTheRestInPlace) {
    const std::int32_t self = ::getpid();
    ScriptedTools tools;
    tools.listing = "p" + std::to_string(self) + "\ncx\nn*:1\n";
    tools.directories = "p" + std::to_string(self) + "\nn/\n";
    const auto services = PortScanner::scan({}, ToolSources::make(tools.runner()));
    ASSERT_EQ(services.size(), 1u);
    EXPECT_TRUE(services[0].identity);
    EXPECT_TRUE(services[0].commandLine.empty());
    EXPECT_FALSE(services[0].uptimeSeconds);
    EXPECT_TRUE(services[0].ancestorPIDs.empty());
    EXPECT_EQ(services[0].workingDirectory, "/");
    EXPECT_FALSE(services[0].projectRoot);
}
