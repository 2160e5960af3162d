// The texts the window shows and copies about a process.
#include <QtTest>

#include "Fixtures.h"
#include "ServiceTexts.h"

using fixtures::Service;
using fixtures::vite;
using tovra::Provenance;
using tovra::ServiceProcess;
using tovra::SupervisedGroup;
using tovra::TerminationSafety;
namespace Texts = tovra::ServiceTexts;

namespace {

ServiceProcess exampleVite() {
    ServiceProcess s = Service(4211, "node", {5173, 24678})
                           .command("node /work/app/node_modules/.bin/vite")
                           .cwd("/work/app")
                           .project("/work/app");
    return s;
}

SupervisedGroup groupOf(int members) {
    SupervisedGroup group;
    group.leader = tovra::ProcessEntry{100, 1, 100, 501, 60, "npm run dev"};
    for (int i = 0; i < members; ++i) {
        tovra::ProcessEntry entry{100 + i, i == 0 ? 1 : 100, 100, 501, 60, "cmd" + std::to_string(i)};
        group.members.push_back({entry, i == 0 ? 0 : 1});
    }
    return group;
}

}  // namespace

class ServiceTextsTest : public QObject {
    Q_OBJECT

  private slots:
    void copyDetailsOfTheExample() {
        const QString expected = QStringLiteral(
            "Vite\n"
            "Ports: 5173, 24678\n"
            "PID: 4211\n"
            "Command: node /work/app/node_modules/.bin/vite\n"
            "Folder: /work/app\n"
            "Project: /work/app\n"
            "Closing: safe \u2014 A development server: it comes back up without losing anything.");
        QCOMPARE(Texts::details(exampleVite()), expected);
    }

    void copyDetailsWithoutFolders() {
        ServiceProcess s = exampleVite();
        s.workingDirectory.reset();
        s.projectRoot.reset();
        const QStringList lines = Texts::details(s).split(u'\n');
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[4], QStringLiteral("Folder: \u2014"));
        QCOMPARE(lines[5], QStringLiteral("Project: \u2014"));
    }

    void safetyTexts_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("explanation");
        QTest::newRow("safe") << int(TerminationSafety::safe) << "safe"
                              << "A development server: it comes back up without losing anything.";
        QTest::newRow("caution") << int(TerminationSafety::caution) << "take care"
                                 << "May hold data or containers in memory. Close it with SIGTERM, not forced.";
        QTest::newRow("risky") << int(TerminationSafety::risky) << "don't close"
                               << "Not a development server: it may belong to the system or hold unsaved work.";
        QTest::newRow("unknown") << int(TerminationSafety::unknown) << "unclassified"
                                 << "This process is not recognized. Check the command before closing it.";
    }

    void safetyTexts() {
        QFETCH(int, level);
        QFETCH(QString, tag);
        QFETCH(QString, explanation);
        QCOMPARE(Texts::tagText(TerminationSafety(level)), tag);
        QCOMPARE(Texts::explanation(TerminationSafety(level)), explanation);
    }

    void processAndContextLines() {
        ServiceProcess s = Service(7, "python3", {8000}).cwd("/home/ann/src/app").project("/home/ann/src").uptime(125);
        QCOMPARE(Texts::processLine(s), QStringLiteral("python3  \u00B7  PID 7  \u00B7  up 2m 5s"));
        QCOMPARE(Texts::contextLine(s, false, "/home/ann"), std::optional<QString>(QStringLiteral("~/src/app")));
        QCOMPARE(Texts::contextLine(s, true, "/home/ann"), std::optional<QString>(QStringLiteral("app")));

        s.sockets[0].probe = tovra::HTTPProbe{200, "Dashboard", "uvicorn"};
        QCOMPARE(*Texts::contextLine(s, false, "/home/ann"),
                 QStringLiteral("~/src/app  \u00B7  \u201CDashboard\u201D  \u00B7  HTTP 200  \u00B7  uvicorn"));
        s.sockets[0].probe = tovra::HTTPProbe{404, std::nullopt, std::nullopt};
        s.workingDirectory.reset();
        QCOMPARE(*Texts::contextLine(s, false, "/home/ann"), QStringLiteral("HTTP 404"));
        s.sockets[0].probe.reset();
        QVERIFY(!Texts::contextLine(s, false, "/home/ann"));
        s.commandLine = "python3 -m http.server";
        QVERIFY(Texts::processLine(s).startsWith(QStringLiteral("python3 -m http.server  \u00B7  PID 7")));
    }

    void provenance() {
        Provenance p{"claude", "s1", std::string("/work/shop/"), false};
        QCOMPARE(Texts::provenanceDescription(p), QStringLiteral("Launched by claude in shop."));
        QCOMPARE(Texts::provenanceTag(p), QStringLiteral("claude"));
        p.project.reset();
        p.sessionEnded = true;
        QCOMPARE(Texts::provenanceDescription(p),
                 QStringLiteral("Launched by claude. Its session has ended, so nothing is watching this process."));
        QCOMPARE(Texts::provenanceTag(p), QStringLiteral("claude, session ended"));
    }

    void killTitles() {
        QCOMPARE(Texts::killTitle(std::nullopt), QStringLiteral("Close process"));
        QCOMPARE(Texts::killTitle(vite(1, 5173).value), QStringLiteral("Close the process on port 5173?"));
        QCOMPARE(Texts::killTitle(exampleVite()), QStringLiteral("Close the process on ports 5173, 24678?"));
    }

    void killMessage() {
        ServiceProcess s = Service(9, "mystery", {40000});
        QCOMPARE(Texts::killMessage(s, "/home/ann"),
                 QStringLiteral("mystery  \u00B7  PID 9\n\n"
                                "This process is not recognized. Check the command before closing it."));

        s = exampleVite();
        s.uptimeSeconds = 3600;
        s.provenance = Provenance{"codex", "s", std::string("/work/app"), true};
        s.supervisor = groupOf(2);
        s.supervisor->leaderIdentity = tovra::ProcessIdentity{100, 1, 2, "npm"};
        const QStringList paragraphs = Texts::killMessage(s, "/home/ann").split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 5);
        QCOMPARE(paragraphs[0], QStringLiteral("Vite  \u00B7  PID 4211  \u00B7  /work/app  \u00B7  up 1h"));
        QCOMPARE(paragraphs[2], QStringLiteral("Launched by codex in app. Its session has ended, so nothing is "
                                               "watching this process."));
        QCOMPARE(paragraphs[3],
                 QStringLiteral("Started by npm run dev, which may start it again if only this process closes."));
        QCOMPARE(paragraphs[4], QStringLiteral("cmd0  \u00B7  PID 100\n\u2514 cmd1  \u00B7  PID 101"));

        // Without a leader identity neither supervisor paragraph is shown.
        s.supervisor->leaderIdentity.reset();
        QCOMPARE(Texts::killMessage(s, "/home/ann").split(QStringLiteral("\n\n")).size(), 3);
    }

    void treeIndentsAndCuts() {
        SupervisedGroup g;
        const auto member = [](std::int32_t pid, std::int64_t depth) {
            return SupervisedGroup::Member{tovra::ProcessEntry{pid, 0, 0, 0, {}, "c" + std::to_string(pid)}, depth};
        };
        g.members = {member(1, 0), member(2, 1), member(3, 2), member(4, 3)};
        QCOMPARE(Texts::tree(g), QStringLiteral("c1  \u00B7  PID 1\n"
                                                "\u2514 c2  \u00B7  PID 2\n"
                                                "    \u2514 c3  \u00B7  PID 3\n"
                                                "        \u2514 c4  \u00B7  PID 4"));
        g.members.clear();
        for (int i = 0; i < 10; ++i) g.members.push_back(member(i + 1, i == 0 ? 0 : 1));
        const QStringList lines = Texts::tree(g).split(u'\n');
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.last(), QStringLiteral("+2 more"));
        QVERIFY(Texts::tree(SupervisedGroup{}).isEmpty());
    }

    void abbreviated() {
        const QString fiftySix(56, u'x');
        QCOMPARE(Texts::abbreviated(fiftySix), fiftySix);
        const QString fiftySeven = QString(27, u'a') + u'M' + QString(29, u'z');
        const QString cut = Texts::abbreviated(fiftySeven);
        QCOMPARE(cut, QString(27, u'a') + QStringLiteral("\u2026") + QString(27, u'z'));
        // User-perceived characters: a letter with a combining accent counts once and is never split.
        QString accented;
        for (int i = 0; i < 60; ++i) accented += QStringLiteral("e\u0301");
        const QString accentedCut = Texts::abbreviated(accented);
        QCOMPARE(accentedCut.count(QStringLiteral("e\u0301")), 54);
        QVERIFY(!accentedCut.contains(QStringLiteral("\u2026\u0301")));
    }

    void homeAndFolderNames() {
        // The rule itself is ServiceValues::homeAbbreviated's, tested in the core.
        QCOMPARE(Texts::homeAbbreviated("/home/ann/\u00E9cole", "/home/ann"), QStringLiteral("~/\u00E9cole"));
        QCOMPARE(Texts::folderName("/"), QStringLiteral("/"));
        QCOMPARE(Texts::folderName("/work/app"), QStringLiteral("app"));
        QCOMPARE(Texts::lastPathComponent("/work/app/"), QStringLiteral("app"));
    }
};

QTEST_GUILESS_MAIN(ServiceTextsTest)
#include "ServiceTextsTest.moc"
