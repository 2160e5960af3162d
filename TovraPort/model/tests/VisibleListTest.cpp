// The visible list and the project sections built on it.
#include <QtTest>

#include "Fixtures.h"
#include "ProjectGroup.h"
#include "VisibleList.h"

using fixtures::Service;
using fixtures::vite;
using tovra::ProjectGroup;
using tovra::ServiceProcess;
using tovra::ViewFocus;
namespace VL = tovra::VisibleList;

namespace {

std::vector<std::int32_t> pids(const std::vector<ServiceProcess>& list) {
    std::vector<std::int32_t> out;
    for (const auto& s : list) out.push_back(s.pid);
    return out;
}

}  // namespace

class VisibleListTest : public QObject {
    Q_OBJECT

  private slots:
    void focusOnFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<std::vector<std::int32_t>>("kept");
        QTest::newRow("folder and below, not a sibling") << "/work/app" << std::vector<std::int32_t>{1, 2, 4};
        QTest::newRow("root keeps every process with a folder") << "/" << std::vector<std::int32_t>{1, 2, 3, 4};
        QTest::newRow("exact nested") << "/work/app/web" << std::vector<std::int32_t>{2};
    }

    void focusOnFolder() {
        QFETCH(QString, folder);
        QFETCH(std::vector<std::int32_t>, kept);
        const std::vector<ServiceProcess> services{
            vite(1).cwd("/work/app"),
            vite(2).cwd("/work/app/web"),
            vite(3).cwd("/work/application"),
            vite(4).cwd("/elsewhere").project("/work/app"),  // kept through its project root
            vite(5),                                         // neither folder nor project: never kept
        };
        QCOMPARE(pids(VL::focused(services, ViewFocus::folder(folder.toStdString()))), kept);
    }

    void focusOnProcessTree() {
        const std::vector<ServiceProcess> services{
            vite(50).ancestors({1}),  // the parent of 100
            vite(100).ancestors({50}), vite(101).ancestors({100, 50}), vite(102).ancestors({7, 101, 100}),
            vite(200).ancestors({9}),
        };
        QCOMPARE(pids(VL::focused(services, ViewFocus::process(100))), (std::vector<std::int32_t>{100, 101, 102}));
        QCOMPARE(pids(VL::focused(services, std::nullopt)), (std::vector<std::int32_t>{50, 100, 101, 102, 200}));
    }

    void filterAndSearch_data() {
        QTest::addColumn<bool>("developmentOnly");
        QTest::addColumn<QString>("search");
        QTest::addColumn<std::vector<std::int32_t>>("kept");
        QTest::newRow("all, no search") << false << "" << std::vector<std::int32_t>{1, 2, 3, 4};
        QTest::newRow("development hides editor and system") << true << "" << std::vector<std::int32_t>{1, 4};
        QTest::newRow("two spaces do not search") << false << "  " << std::vector<std::int32_t>{1, 2, 3, 4};
        QTest::newRow("trimmed and lower-cased") << false << " VITE\t" << std::vector<std::int32_t>{1};
        QTest::newRow("port or command text") << false << "3000" << std::vector<std::int32_t>{3, 4};
        QTest::newRow("contiguous only") << false << "vite node" << std::vector<std::int32_t>{};
        QTest::newRow("line break is part of the query") << false << "vite\n" << std::vector<std::int32_t>{};
        QTest::newRow("no-break space trimmed") << false << "\u00A0vite\u00A0" << std::vector<std::int32_t>{1};
    }

    void filterAndSearch() {
        QFETCH(bool, developmentOnly);
        QFETCH(QString, search);
        QFETCH(std::vector<std::int32_t>, kept);
        const std::vector<ServiceProcess> services{
            vite(1, 5173),
            Service(2, "Code", {5000}).command("/usr/share/code/code --inspect"),  // an editor on a dev port
            Service(3, "ControlCenter", {3000}),                                   // a system process
            Service(4, "node", {8080}).command("node server.js --port 3000 next dev"),
        };
        const auto visible = VL::visible(services, developmentOnly, search.toStdString(), VL::Sort::port);
        std::vector<std::int32_t> got = pids(visible);
        std::sort(got.begin(), got.end());
        QCOMPARE(got, kept);
    }

    void sortByPortIsStable() {
        const std::vector<ServiceProcess> services{
            Service(1, "a", {8080}), Service(2, "b", {3000}), Service(3, "c", {5173}),
            Service(4, "d", {3000}), Service(5, "e", {}),
        };
        QCOMPARE(pids(VL::visible(services, false, "", VL::Sort::port)), (std::vector<std::int32_t>{5, 2, 4, 3, 1}));
    }

    void sortByUptimeDescending() {
        const std::vector<ServiceProcess> services{
            Service(1, "a", {1}).uptime(30),
            Service(2, "b", {2}),
            Service(3, "c", {3}).uptime(7200),
            Service(4, "d", {4}).uptime(30),
        };
        QCOMPARE(pids(VL::visible(services, false, "", VL::Sort::uptime)), (std::vector<std::int32_t>{3, 1, 4, 2}));
    }

    void counts() {
        const std::vector<ServiceProcess> visible{
            vite(1).project("/p/a").uptime(7199),
            vite(2).project("/p/a").uptime(7200),
            Service(3, "node", {3000, 3001}).command("node x"),
        };
        QCOMPARE(VL::projectCount(visible), 1);
        QCOMPARE(VL::portCount(visible), 4);
        QCOMPARE(VL::forgottenCount(visible), 1);
    }

    void groupingFollowsTheSortedList() {
        const std::vector<ServiceProcess> services{
            vite(1).project("/A"), vite(2).project("/B"), vite(3).project("/A"), vite(4), vite(5).project("/B"),
        };
        const auto groups = ProjectGroup::grouping(services);
        QCOMPARE(groups.size(), std::size_t(3));
        QCOMPARE(groups[0].root, std::optional<std::string>("/A"));
        QCOMPARE(pids(groups[0].services), (std::vector<std::int32_t>{1, 3}));
        QCOMPARE(groups[1].root, std::optional<std::string>("/B"));
        QCOMPARE(pids(groups[1].services), (std::vector<std::int32_t>{2, 5}));
        QVERIFY(!groups[2].root);
        QCOMPARE(pids(groups[2].services), (std::vector<std::int32_t>{4}));
        QVERIFY(ProjectGroup::grouping({}).empty());
        const auto loose = ProjectGroup::grouping({vite(7), vite(8)});
        QCOMPARE(loose.size(), std::size_t(1));
        QVERIFY(!loose[0].root);
    }

    void paletteIndices() {
        ProjectGroup empty{std::string(), {}, 0};
        QCOMPARE(empty.preferredPaletteIndex(), 2);  // the FNV offset basis modulo 5
        ProjectGroup none{std::nullopt, {}, 0};
        QCOMPARE(none.preferredPaletteIndex(), 0);

        // Six roots that all prefer 3: 3, 4, 0, 1, 2, then 3 again.
        std::vector<ProjectGroup> groups;
        for (int i = 0; groups.size() < 6; ++i) {
            ProjectGroup g{"/p/" + std::to_string(i), {}, 0};
            if (g.preferredPaletteIndex() == 3) groups.push_back(g);
        }
        ProjectGroup::assignColours(groups);
        std::vector<int> indices;
        for (const auto& g : groups) indices.push_back(g.paletteIndex);
        QCOMPARE(indices, (std::vector<int>{3, 4, 0, 1, 2, 3}));
    }
};

QTEST_GUILESS_MAIN(VisibleListTest)
#include "VisibleListTest.moc"
