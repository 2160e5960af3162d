// The built tool against the real machine: a listener this test starts must show up as itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "TestSupport.h"

namespace tovra {
namespace {

const nlohmann::json* findProcess(const nlohmann::json& document, pid_t pid) {
    for (const auto& process : document["processes"]) {
        if (process["pid"] == pid) return &process;
    }
    return nullptr;
}

TEST(Machine, ReportsAPythonListenerOnLoopback) {
    testing::TemporaryFolder folder;
    const std::filesystem::path project = folder.path() / "listener";
    std::filesystem::create_directory(project);
    // Python picks a free port and tells it; no port is assumed to be free.
    testing::RunningProgram python("/usr/bin/python3", {"-c", testing::loopbackListener}, project);
    const std::optional<std::string> line = python.readLine();
    ASSERT_TRUE(line) << "the listener did not start";
    const std::int64_t port = std::stoll(*line);

    for (const bool commands : {false, true}) {
        const testing::Finished run =
            testing::runProgram(TOVRA_TOOL, commands ? std::vector<std::string>{"--json", "--commands"}
                                                     : std::vector<std::string>{"--json"});
        ASSERT_EQ(run.status, 0) << run.standardError;
        EXPECT_EQ(run.standardError, "");
        const auto document = nlohmann::json::parse(run.standardOutput);
        const nlohmann::json* process = findProcess(document, python.pid());
        ASSERT_NE(process, nullptr) << run.standardOutput;
        EXPECT_EQ((*process)["name"], "python3");
        EXPECT_EQ((*process)["label"], "Python");
        EXPECT_EQ((*process)["ports"], nlohmann::json::parse(R"([{"addresses": ["127.0.0.1"], "loopbackOnly": true,
                                                              "port": )" +
                                                             std::to_string(port) + "}]"));
        EXPECT_EQ((*process)["exposed"], false);
        EXPECT_EQ((*process)["cwd"], project.string());
        EXPECT_TRUE(process->contains("startTime"));
        if (commands) {
            ASSERT_TRUE(process->contains("command"));
            EXPECT_EQ((*process)["command"].get<std::string>().rfind("/usr/bin/python3 -c import socket", 0), 0u)
                << (*process)["command"];
        } else {
            EXPECT_FALSE(process->contains("command"));
        }
    }
}

}  // namespace
}  // namespace tovra
