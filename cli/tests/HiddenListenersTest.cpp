// Listeners of other users: run as one unprivileged user, the tool cannot look into another user's processes,
// but the kernel still tells it which sockets listen and whose they are.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "TestSupport.h"

namespace tovra {
namespace {

constexpr const char* setpriv = "/usr/bin/setpriv";

// A user id the password database does not know, so the test needs no account made for it.
uid_t unknownUser(uid_t from) {
    for (uid_t uid = from; uid < from + 100; ++uid) {
        if (::getpwuid(uid) == nullptr) return uid;
    }
    return 0;
}

std::vector<std::string> asUser(uid_t uid, const std::string& program, std::vector<std::string> arguments) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> all = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

struct UserListener {
    std::unique_ptr<testing::RunningProgram> program;
    std::int64_t port = 0;
};

UserListener listenAs(uid_t uid) {
    UserListener started;
    started.program = std::make_unique<testing::RunningProgram>(
        setpriv, asUser(uid, "/usr/bin/python3", {"-c", testing::loopbackListener}), std::filesystem::path("/"));
    if (auto line = started.program->readLine()) started.port = std::stoll(*line);
    return started;
}

nlohmann::json scanAs(std::optional<uid_t> uid) {
    const testing::Finished run =
        uid ? testing::runProgram(setpriv, asUser(*uid, TOVRA_TOOL, {"--json"}), std::filesystem::path("/"))
            : testing::runProgram(TOVRA_TOOL, {"--json"});
    EXPECT_EQ(run.status, 0) << run.standardError;
    return nlohmann::json::parse(run.standardOutput);
}

const nlohmann::json* processOf(const nlohmann::json& document, pid_t pid) {
    for (const auto& process : document["processes"]) {
        if (process["pid"] == pid) return &process;
    }
    return nullptr;
}

nlohmann::json hiddenOn(const nlohmann::json& document, std::int64_t port) {
    nlohmann::json found = nlohmann::json::array();
    if (!document.contains("hidden")) return found;
    for (const auto& entry : document["hidden"]) {
        if (entry["port"] == port) found.push_back(entry);
    }
    return found;
}

class OtherUsers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "starting processes as other users needs root";
        if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << setpriv << " is missing";
        scanner_ = unknownUser(64800);
        unnamed_ = unknownUser(scanner_ + 1);
        ASSERT_NE(scanner_, 0u);
        ASSERT_NE(unnamed_, 0u);
        const passwd* entry = ::getpwnam("nobody");
        ASSERT_NE(entry, nullptr) << "no user nobody";
        nobody_ = listenAs(entry->pw_uid);
        unnamedListener_ = listenAs(unnamed_);
        own_ = listenAs(scanner_);
        ASSERT_NE(nobody_.port, 0) << "the listener as nobody did not start";
        ASSERT_NE(unnamedListener_.port, 0) << "the listener as " << unnamed_ << " did not start";
        ASSERT_NE(own_.port, 0) << "the scanning user's listener did not start";
    }

    uid_t scanner_ = 0;
    uid_t unnamed_ = 0;
    UserListener nobody_;
    UserListener unnamedListener_;
    UserListener own_;
};

TEST_F(OtherUsers, AreHiddenListenersToAnUnprivilegedScan) {
    const auto document = scanAs(scanner_);
    EXPECT_EQ(document["schema"], 1);
    // setpriv becomes the listener, so the pid that holds the socket is the program's.
    EXPECT_EQ(processOf(document, nobody_.program->pid()), nullptr);
    EXPECT_EQ(hiddenOn(document, nobody_.port),
              nlohmann::json::parse(R"([{"addresses": ["127.0.0.1"], "port": )" + std::to_string(nobody_.port) +
                                    R"(, "user": "nobody"}])"));
    // No login for the owner: the user id stands in for it, as ps writes it.
    EXPECT_EQ(
        hiddenOn(document, unnamedListener_.port),
        nlohmann::json::parse(R"([{"addresses": ["127.0.0.1"], "port": )" + std::to_string(unnamedListener_.port) +
                              R"(, "user": ")" + std::to_string(unnamed_) + R"("}])"));
    // The scanning user's own listener is a process as always, never hidden.
    EXPECT_NE(processOf(document, own_.program->pid()), nullptr) << document.dump(2);
    EXPECT_EQ(hiddenOn(document, own_.port), nlohmann::json::array());
}

TEST_F(OtherUsers, AreProcessesToRootAndNothingIsHidden) {
    const auto document = scanAs(std::nullopt);
    for (const auto* started : {&nobody_, &unnamedListener_, &own_}) {
        const nlohmann::json* process = processOf(document, started->program->pid());
        ASSERT_NE(process, nullptr) << "port " << started->port;
        EXPECT_EQ(hiddenOn(document, started->port), nlohmann::json::array());
    }
    EXPECT_EQ((*processOf(document, nobody_.program->pid()))["user"], "nobody");
    EXPECT_FALSE(document.contains("hidden")) << document["hidden"].dump();
}

}  // namespace
}  // namespace tovra
