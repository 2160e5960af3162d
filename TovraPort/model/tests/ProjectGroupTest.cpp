// Project sections: the colour each project keeps, and what each section's header counts.
#include <QtTest>

#include "Fixtures.h"
#include "ProjectGroup.h"
#include "ServiceListModel.h"

using fixtures::Service;
using tovra::ProjectGroup;

namespace {
const std::string home = "/home/ann";
}

class ProjectGroupTest : public QObject {
    Q_OBJECT

  private slots:
    void twoProjectsWithDifferentPreferencesKeepTheirOwnColours() {
        // Two roots with different preferred indices, in either order.
        ProjectGroup a{std::string("/p/a"), {}, 0};
        ProjectGroup b{std::string("/p/b"), {}, 0};
        for (int i = 0; a.preferredPaletteIndex() == b.preferredPaletteIndex(); ++i)
            b.root = "/p/b" + std::to_string(i);
        for (const bool swapped : {false, true}) {
            std::vector<ProjectGroup> groups = swapped ? std::vector{b, a} : std::vector{a, b};
            ProjectGroup::assignColours(groups);
            for (const ProjectGroup& g : groups) QCOMPARE(g.paletteIndex, g.preferredPaletteIndex());
        }
    }

    void fnv1aOfTheRootBytes() {
        // 64-bit FNV-1a of "a" is 0xaf63dc4c8601ec8c; of "/home/ann/code/shop" computed the same way, byte by byte
        // over UTF-8 (so "é" counts as two bytes).
        const ProjectGroup a{std::string("a"), {}, 0};
        QCOMPARE(a.preferredPaletteIndex(), int(0xaf63dc4c8601ec8cULL % 5));
        std::uint64_t hash = 14695981039346656037ULL;
        for (const unsigned char byte : std::string("/home/ann/caf\u00e9")) {
            hash ^= byte;
            hash *= 1099511628211ULL;
        }
        const ProjectGroup cafe{std::string("/home/ann/caf\u00e9"), {}, 0};
        QCOMPARE(cafe.preferredPaletteIndex(), int(hash % 5));
    }

    void headersCountTheirOwnSection() {
        tovra::ServiceListModel rows;
        rows.update(
            {Service(1, "node", {3000, 3001}).project("/home/ann/shop"), Service(2, "node", {4000}).project("/work/x"),
             Service(3, "node", {5000, 5001, 5002}).project("/home/ann/shop"), Service(4, "node", {6000}),
             Service(5, "node", {7000}).project("/home/annabel/y"), Service(6, "node", {8000}).project("/home/ann")},
            {}, true, home);
        QCOMPARE(rows.groupCount(), 5);
        const QVariantMap shop = rows.groupInfo(QStringLiteral("/home/ann/shop"));
        QCOMPARE(shop.value(QStringLiteral("title")).toString(), QStringLiteral("shop"));
        QCOMPARE(shop.value(QStringLiteral("path")).toString(), QStringLiteral("~/shop"));
        QCOMPARE(shop.value(QStringLiteral("processCount")).toLongLong(), 2);
        QCOMPARE(shop.value(QStringLiteral("portCount")).toLongLong(), 5);
        // Beside home, a name that merely starts like it is shown whole; home itself is "~".
        QCOMPARE(rows.groupInfo(QStringLiteral("/home/annabel/y")).value(QStringLiteral("path")).toString(),
                 QStringLiteral("/home/annabel/y"));
        QCOMPARE(rows.groupInfo(QStringLiteral("/home/ann")).value(QStringLiteral("path")).toString(),
                 QStringLiteral("~"));
        const QVariantMap loose = rows.groupInfo(QString());
        QVERIFY(!loose.value(QStringLiteral("hasRoot")).toBool());
        QCOMPARE(loose.value(QStringLiteral("title")).toString(), QStringLiteral("No project"));
        QCOMPARE(loose.value(QStringLiteral("processCount")).toLongLong(), 1);
        QCOMPARE(loose.value(QStringLiteral("portCount")).toLongLong(), 1);
        // The rows of no project come last, the projects in the order of their first row.
        QStringList keys;
        for (int i = 0; i < rows.rowCount(); ++i)
            keys << rows.data(rows.index(i), tovra::ServiceListModel::GroupKeyRole).toString();
        QCOMPARE(keys,
                 (QStringList{"/home/ann/shop", "/home/ann/shop", "/work/x", "/home/annabel/y", "/home/ann", ""}));
    }
};

QTEST_GUILESS_MAIN(ProjectGroupTest)
#include "ProjectGroupTest.moc"
