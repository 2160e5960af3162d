/*
 * Checks how a working directory leads to a project root. Most tests pass a set of paths in place
 * of the disk, so the rule runs on plain strings; the last one builds real folders and goes
 * through PortScanner, which fills in the services. The helpers that split paths, list ancestors
 * and cut the shown text are also checked by themselves.
 */
#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"
#include "tovra/PortScanner.h"
#include "tovra/ProjectLocator.h"

using namespace tovra;

TEST(ProjectRule, Cases) {
    struct Case {
        const char* workingDirectory;
        // Each path that exists in this case; the rule learns about the disk only through the
        // exists callback.
        std::set<std::string> existing;
        std::optional<std::string> root;
    };
    // A .git folder higher up beats a nearer manifest, as in the first case; without one, the
    // nearest manifest wins. With no marker at all, a directory below home is its own root, unless
    // the path runs through Library or a name starting with a dot. Outside home a marker is
    // required. Home and / are never roots, even when they hold markers. /Users/meadow shows that
    // being below home is decided by whole path components, not by a text prefix.
    const std::vector<Case> cases = {
        {"/Users/me/code/app/web",
         {"/Users/me/code/app/.git", "/Users/me/code/app/web/package.json"},
         "/Users/me/code/app"},
        {"/Users/me/code/app/web", {"/Users/me/code/package.json"}, "/Users/me/code"},
        {"/Users/me/code/app/web",
         {"/Users/me/code/app/web/build.gradle.kts", "/Users/me/code/go.mod"},
         "/Users/me/code/app/web"},
        {"/Users/me/scratch/demo", {}, "/Users/me/scratch/demo"},
        {"/Users/me/scratch/demo/", {}, "/Users/me/scratch/demo"},
        {"/Users/me/Library/Caches/x", {}, std::nullopt},
        {"/Users/me/.config/tool", {}, std::nullopt},
        {"/Users/me/code/.hidden/x", {}, std::nullopt},
        {"/Users/me", {"/Users/me/.git"}, std::nullopt},
        {"/Users/me/", {}, std::nullopt},
        {"/", {"/.git"}, std::nullopt},
        {"/opt/tools/app", {"/opt/tools/.git"}, "/opt/tools"},
        {"/opt/tools/app", {}, std::nullopt},
        {"/Users/me/code/app", {"/Users/me/.git", "/Users/me/package.json", "/.git"}, "/Users/me/code/app"},
        {"/Users/meadow/x", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workingDirectory);
        auto exists = [&](const std::string& path) { return c.existing.contains(path); };
        EXPECT_EQ(ProjectLocator::projectRoot(c.workingDirectory, "/Users/me", exists), c.root);
    }
}

// A removed working directory is no project of its own; the folders above it still are.
TEST(ProjectRule, RemovedAndUnreachableFolders) {
    struct Case {
        const char* workingDirectory;
        ProjectLocator::Folder folder;
        std::set<std::string> existing;
        std::optional<std::string> root;
    };
    using enum ProjectLocator::Folder;
    // With the folder gone, the search starts at its parent and the own-folder fallback no longer
    // applies. The last two paths do not start with a slash, so they give no root even though
    // their marker exists.
    const std::vector<Case> cases = {
        {"/Users/me/scratch/gone", deleted, {}, std::nullopt},
        {"/Users/me/code/app/web", deleted, {"/Users/me/code/app/.git"}, "/Users/me/code/app"},
        {"/Users/me/code/app/web", deleted, {"/Users/me/code/package.json"}, "/Users/me/code"},
        // A new folder made where the removed one was is another folder.
        {"/Users/me/code/web", deleted, {"/Users/me/code/web/.git"}, std::nullopt},
        {"/opt/tools/app", deleted, {"/opt/tools/.git"}, "/opt/tools"},
        {"/Users/me/gone", deleted, {"/Users/me/.git"}, std::nullopt},
        {"(unreachable)/srv/app", present, {"(unreachable)/srv/app/.git"}, std::nullopt},
        {"Users/me/code", present, {"Users/me/code/.git"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workingDirectory);
        auto exists = [&](const std::string& path) { return c.existing.contains(path); };
        EXPECT_EQ(ProjectLocator::projectRoot(c.workingDirectory, "/Users/me", exists, c.folder), c.root);
    }
}

// The root is shown the way the working directory is: its leading components, escapes and all.
TEST(ProjectRule, RootTextIsTheLeadingComponentsOfTheShownDirectory) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::string_view leading;
    };
    // Components are names, so repeated slashes add nothing to the count but stay in the text: two
    // components of /a//b///c are /a//b. A trailing slash is left off, and a count beyond the end
    // returns the whole path.
    const std::vector<Case> cases = {
        {"/home/me/r\\tx/sub", 3, "/home/me/r\\tx"},
        {"/home/me/repo/gone (deleted)", 3, "/home/me/repo"},
        {"/home/me/demo/", 3, "/home/me/demo"},
        {"/a//b///c", 2, "/a//b"},
        {"/a/b", 5, "/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ProjectLocator::leadingComponents(c.text, c.count), c.leading);
    }
    EXPECT_EQ(ProjectLocator::componentCount("/a//b/"), 2u);
    EXPECT_EQ(ProjectLocator::componentCount("/"), 0u);
}

TEST(ProjectRule, AncestorsStopBeforeHomeAndRoot) {
    using List = std::vector<std::string>;
    // The list starts with the directory itself and goes upwards, leaving out home and /.
    EXPECT_EQ(ProjectLocator::ancestors("/Users/me/a/b", "/Users/me"), (List{"/Users/me/a/b", "/Users/me/a"}));
    EXPECT_EQ(ProjectLocator::ancestors("/opt/x", "/Users/me"), (List{"/opt/x", "/opt"}));
    EXPECT_EQ(ProjectLocator::ancestors("/", "/Users/me"), List{});
    EXPECT_EQ(ProjectLocator::parentPath("/opt"), "/");
    // The whole run of slashes before the last name goes, not just one of them.
    EXPECT_EQ(ProjectLocator::parentPath("/a//b"), "/a");
}

TEST(ProjectRule, RealFoldersAndOneRuleRunPerDirectory) {
    test::TempDir home("tovra-home");
    // The repository marker is in app and the manifest one level deeper in web, so a root of app
    // proves that .git was preferred on a real disk too.
    home.write("code/app/.git/HEAD", "ref: refs/heads/main\n");
    home.write("code/app/web/package.json", "{}");
    home.write("code/lib/Cargo.toml", "");
    const std::string web = home.str() + "/code/app/web";
    const std::string lib = home.str() + "/code/lib";

    // Pids 1 and 2 share a directory and must get the same root. Pid 4 is missing from the map
    // below, so both of its fields have to stay empty.
    std::vector<ServiceProcess> services = {{.pid = 1}, {.pid = 2}, {.pid = 3}, {.pid = 4}};
    const WorkingDirectories dirs = {{1, {web, web}}, {2, {web, web}}, {3, {lib, lib}}};
    PortScanner::applyWorkingDirectories(services, dirs, home.str());
    EXPECT_EQ(services[0].projectRoot, home.str() + "/code/app");
    EXPECT_EQ(services[1].projectRoot, home.str() + "/code/app");
    EXPECT_EQ(services[2].projectRoot, lib);
    EXPECT_EQ(services[2].workingDirectory, lib);
    EXPECT_FALSE(services[3].workingDirectory);
    EXPECT_FALSE(services[3].projectRoot);
}
