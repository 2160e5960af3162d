#include "Version.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "TestSupport.h"

namespace tovra {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

std::string metainfo(const std::string& id, const std::string& releases) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<component type=\"desktop-application\">\n  <id>" + id +
           "</id>\n  <name>Tovra port</name>\n" + releases + "</component>\n";
}

struct MetainfoCase {
    const char* name;
    std::string text;
    std::string version;
};
// Test names and failures show the row's name rather than its bytes.
void PrintTo(const MetainfoCase& row, std::ostream* out) {
    *out << row.name;
}

class Metainfo : public ::testing::TestWithParam<MetainfoCase> {};

TEST_P(Metainfo, GivesTheFirstReleaseOfOurApplication) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "local.tovra.port.metainfo.xml";
    writeFile(file, GetParam().text);
    EXPECT_EQ(Version::fromMetainfo(file.string()), GetParam().version);
}

const std::string oneRelease = "  <releases>\n    <release version=\"2.4.1\" date=\"2026-12-18\"/>\n  </releases>\n";

INSTANTIATE_TEST_SUITE_P(
    Version, Metainfo,
    ::testing::Values(
        MetainfoCase{"ours", metainfo("local.tovra.port", oneRelease), "2.4.1"},
        MetainfoCase{
            "firstReleaseWins",
            metainfo("local.tovra.port", "<releases><release version=\"3.0\"/><release version=\"2.9\"/></releases>"),
            "3.0"},
        MetainfoCase{"otherApplication", metainfo("local.tovra.other", oneRelease), "dev"},
        MetainfoCase{"idInOtherCase", metainfo("Local.Tovra.Port", oneRelease), "dev"},
        MetainfoCase{"idWithSpaces", metainfo(" local.tovra.port ", oneRelease), "dev"},
        MetainfoCase{"idPrefixOnly", metainfo("local.tovra", oneRelease), "dev"},
        MetainfoCase{"noId", "<component><releases><release version=\"1.0\"/></releases></component>", "dev"},
        MetainfoCase{"noReleases", metainfo("local.tovra.port", ""), "dev"},
        MetainfoCase{"releaseWithoutVersion", metainfo("local.tovra.port", "<releases><release/></releases>"), "dev"},
        MetainfoCase{"emptyVersion", metainfo("local.tovra.port", "<releases><release version=\"\"/></releases>"),
                     "dev"},
        MetainfoCase{"notAComponent",
                     "<application><id>local.tovra.port</id><releases><release version=\"1.0\"/>"
                     "</releases></application>",
                     "dev"},
        MetainfoCase{"malformed", "<component><id>local.tovra.port</id><releases><release version=\"1.0\"", "dev"},
        MetainfoCase{"empty", "", "dev"}, MetainfoCase{"binary", std::string("\x00\xFF\xFE<component>", 14), "dev"}),
    [](const ::testing::TestParamInfo<MetainfoCase>& info) { return std::string(info.param.name); });

TEST(Version, MetainfoThatIsNotAReadableSmallFileGivesDev) {
    TemporaryFolder folder;
    EXPECT_EQ(Version::fromMetainfo((folder.path() / "missing.xml").string()), "dev");

    const fs::path directory = folder.path() / "directory.xml";
    fs::create_directory(directory);
    EXPECT_EQ(Version::fromMetainfo(directory.string()), "dev");

    // A FIFO with no writer would block a plain open; the answer must come at once.
    const fs::path fifo = folder.path() / "fifo.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Version::fromMetainfo(fifo.string()), "dev");

    const fs::path large = folder.path() / "large.xml";
    writeFile(large, metainfo("local.tovra.port", oneRelease + "<!--" + std::string(2 << 20, 'x') + "-->"));
    EXPECT_EQ(Version::fromMetainfo(large.string()), "dev");

    if (::geteuid() != 0) {  // root reads whatever the mode says
        const fs::path unreadable = folder.path() / "unreadable.xml";
        writeFile(unreadable, metainfo("local.tovra.port", oneRelease));
        fs::permissions(unreadable, fs::perms::none);
        EXPECT_EQ(Version::fromMetainfo(unreadable.string()), "dev");
    }
}

TEST(Version, InstallPrefixIsTwoComponentsAboveTheResolvedExecutable) {
    TemporaryFolder folder;
    const fs::path prefix = folder.path() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "metainfo");
    writeFile(prefix / "bin" / "tovra-port", "");
    writeFile(prefix / "share" / "metainfo" / "local.tovra.port.metainfo.xml",
              metainfo("local.tovra.port", oneRelease));
    fs::create_directories(folder.path() / "elsewhere" / "bin");
    fs::create_symlink(prefix / "bin" / "tovra-port", folder.path() / "elsewhere" / "bin" / "tovra-port");
    fs::create_symlink(prefix / "bin", folder.path() / "linked-bin");
    writeFile(folder.path() / "elsewhere" / "bin" / "copy", "");

    EXPECT_EQ(Version::forExecutable((prefix / "bin" / "tovra-port").string()), "2.4.1");
    EXPECT_EQ(Version::forExecutable((folder.path() / "elsewhere" / "bin" / "tovra-port").string()), "2.4.1");
    EXPECT_EQ(Version::forExecutable((folder.path() / "linked-bin" / "tovra-port").string()), "2.4.1");
    EXPECT_EQ(Version::forExecutable((prefix / "bin" / ".." / "bin" / "tovra-port").string()), "2.4.1");
    EXPECT_EQ(Version::forExecutable((folder.path() / "elsewhere" / "bin" / "copy").string()), "dev");
    EXPECT_EQ(Version::forExecutable((prefix / "bin" / "missing").string()), "dev");
    EXPECT_EQ(Version::forExecutable(""), "dev");
}

TEST(Version, BuildTreeSaysDev) {
    EXPECT_EQ(Version::resolve(), "dev");  // this test program lives in the build tree
    const testing::Finished run = testing::runProgram(TOVRA_TOOL, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardOutput, "tovra-port dev\n");
    EXPECT_EQ(run.standardError, "");
}

TEST(Version, InstalledToolReportsTheApplicationRelease) {
    TemporaryFolder folder;
    const fs::path prefix = folder.path() / "prefix";
    const testing::Finished install =
        testing::runProgram(TOVRA_CMAKE, {"--install", TOVRA_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.standardOutput << install.standardError;
    const fs::path tool = prefix / "bin" / "tovra-port";
    ASSERT_TRUE(fs::exists(tool));
    const fs::path metainfoFile = prefix / "share" / "metainfo" / "local.tovra.port.metainfo.xml";
    ASSERT_TRUE(fs::exists(metainfoFile));
    const std::string release = "tovra-port " TOVRA_RELEASE_VERSION "\n";

    EXPECT_EQ(testing::runProgram(tool.string(), {"--version"}).standardOutput, release);

    // A link on the search path to the installed tool still finds the install's metadata.
    fs::create_directories(folder.path() / "home" / ".local" / "bin");
    const fs::path link = folder.path() / "home" / ".local" / "bin" / "tovra-port";
    fs::create_symlink(tool, link);
    EXPECT_EQ(testing::runProgram(link.string(), {"--version"}).standardOutput, release);

    // The release is also the report's generator.
    const testing::Finished report = testing::runProgram(link.string(), {"--json"});
    EXPECT_EQ(report.status, 0);
    EXPECT_NE(report.standardOutput.find("\"generator\": \"tovra-port " TOVRA_RELEASE_VERSION "\""), std::string::npos);

    // A loose copy has no install around it.
    fs::create_directories(folder.path() / "loose" / "bin");
    fs::copy_file(tool, folder.path() / "loose" / "bin" / "tovra-port");
    EXPECT_EQ(
        testing::runProgram((folder.path() / "loose" / "bin" / "tovra-port").string(), {"--version"}).standardOutput,
        "tovra-port dev\n");

    // Metadata of another application beside it is not ours.
    std::string text = testing::readFile(metainfoFile);
    const auto id = text.find("<id>local.tovra.port</id>");
    ASSERT_NE(id, std::string::npos);
    text.replace(id, 25, "<id>local.tovra.other</id>");
    writeFile(metainfoFile, text);
    EXPECT_EQ(testing::runProgram(tool.string(), {"--version"}).standardOutput, "tovra-port dev\n");
    EXPECT_EQ(testing::runProgram(link.string(), {"--version"}).standardOutput, "tovra-port dev\n");
}

}  // namespace
}  // namespace tovra
