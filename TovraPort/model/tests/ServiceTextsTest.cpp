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

// The fixture builder converts to a plain ServiceProcess here, and each caller gets its own value
// to change.
ServiceProcess exampleVite() {
    ServiceProcess s = Service(4211, "node", {5173, 24678})
                           .command("node /work/app/node_modules/.bin/vite")
                           .cwd("/work/app")
                           .project("/work/app");
    return s;
}

// The leader's command is "npm run dev" while the first member, with the same PID 100, is "cmd0".
// A text therefore shows whether it was taken from the leader or from the member list. No leader
// identity is set; a test that wants the supervisor paragraphs adds one.
SupervisedGroup groupOf(int members) {
    SupervisedGroup group;
    group.leader = tovra::ProcessEntry{100, 1, 100, 501, 60, "npm run dev"};
    for (int i = 0; i < members; ++i) {
        // Member 0 has parent 1 and depth 0; the others are children of PID 100 at depth 1, so
        // groupOf(2) gives PIDs 100 and 101.
        tovra::ProcessEntry entry{100 + i, i == 0 ? 1 : 100, 100, 501, 60, "cmd" + std::to_string(i)};
        group.members.push_back({entry, i == 0 ? 0 : 1});
    }
    return group;
}

// The folder that the texts shorten to a tilde, so /home/ann/code/shop is shown as ~/code/shop.
const std::string home = "/home/ann";

QString repeated(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A supervised group led by `leader`, with `members` members of depth 0, 1, 1, ...
SupervisedGroup group(const std::string& leader, int members, bool leaderKnown) {
    SupervisedGroup g;
    g.leader = tovra::ProcessEntry{100, 1, 100, 1000, 60, leader};
    for (int i = 0; i < members; ++i) {
        // Unlike in groupOf, the first member is the leader itself, so the first line of the tree
        // carries the leader's command.
        tovra::ProcessEntry entry =
            i == 0 ? g.leader : tovra::ProcessEntry{100 + i, 100, 100, 1000, 60, "worker " + std::to_string(i)};
        g.members.push_back({entry, i == 0 ? 0 : 1});
    }
    // The kill message shows its supervisor paragraphs only when this identity is present.
    if (leaderKnown) g.leaderIdentity = tovra::ProcessIdentity{100, 1700000000, 0, "npm"};
    return g;
}

}  // namespace

// Lets a whole ServiceProcess be a column of test data, which summaryLine_data relies on.
Q_DECLARE_METATYPE(tovra::ServiceProcess)

class ServiceTextsTest : public QObject {
    Q_OBJECT

  private slots:
    void copyDetailsOfTheExample() {
        // The heading is the label Vite although the process is named node, and the closing line
        // joins the safety tag and its explanation with a dash.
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
        // A missing value keeps its line and shows a dash, so the copied text has seven lines
        // either way and the indexes below hold.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[4], QStringLiteral("Folder: \u2014"));
        QCOMPARE(lines[5], QStringLiteral("Project: \u2014"));
    }

    // The level travels as an int and is cast back in safetyTexts, so the enum needs no metatype
    // declaration of its own.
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
        // 125 seconds are two minutes and five seconds, hence 2m 5s.
        QCOMPARE(Texts::processLine(s), QStringLiteral("python3  \u00B7  PID 7  \u00B7  up 2m 5s"));
        QCOMPARE(Texts::contextLine(s, false, "/home/ann"), std::optional<QString>(QStringLiteral("~/src/app")));
        // With true as the second argument, only the last part of the folder is shown: ~/src/app
        // becomes app. The project differs from the folder here, so the result also shows that the
        // working directory is the one used.
        QCOMPARE(Texts::contextLine(s, true, "/home/ann"), std::optional<QString>(QStringLiteral("app")));

        // The parts follow a fixed order: folder, page title in curly quotes, status, server.
        s.sockets[0].probe = tovra::HTTPProbe{200, "Dashboard", "uvicorn"};
        QCOMPARE(*Texts::contextLine(s, false, "/home/ann"),
                 QStringLiteral("~/src/app  \u00B7  \u201CDashboard\u201D  \u00B7  HTTP 200  \u00B7  uvicorn"));
        // Without a title and a server those parts vanish together with their separators. The
        // project root is still set after the working directory is reset, yet it does not take the
        // folder's place.
        s.sockets[0].probe = tovra::HTTPProbe{404, std::nullopt, std::nullopt};
        s.workingDirectory.reset();
        QCOMPARE(*Texts::contextLine(s, false, "/home/ann"), QStringLiteral("HTTP 404"));
        s.sockets[0].probe.reset();
        // With nothing left to tell, the result is nullopt and not an empty string, so a caller
        // has to check it before use.
        QVERIFY(!Texts::contextLine(s, false, "/home/ann"));
        // Once a command line is known it replaces the bare process name at the start of the line.
        s.commandLine = "python3 -m http.server";
        QVERIFY(Texts::processLine(s).startsWith(QStringLiteral("python3 -m http.server  \u00B7  PID 7")));
    }

    void provenance() {
        // The project path ends in a slash on purpose: its name must still come out as shop, not
        // as an empty string.
        Provenance p{"claude", "s1", std::string("/work/shop/"), false};
        QCOMPARE(Texts::provenanceDescription(p), QStringLiteral("Launched by claude in shop."));
        QCOMPARE(Texts::provenanceTag(p), QStringLiteral("claude"));
        // Without a project the words "in shop" are left out, and an ended session adds a sentence
        // to the description and a suffix to the tag.
        p.project.reset();
        p.sessionEnded = true;
        QCOMPARE(Texts::provenanceDescription(p),
                 QStringLiteral("Launched by claude. Its session has ended, so nothing is watching this process."));
        QCOMPARE(Texts::provenanceTag(p), QStringLiteral("claude, session ended"));
    }

    void killTitles() {
        // With no service there is no port to name, so the title is a plain label without a
        // question mark. One port gives the singular "port", several give "ports" and a list.
        QCOMPARE(Texts::killTitle(std::nullopt), QStringLiteral("Close process"));
        QCOMPARE(Texts::killTitle(vite(1, 5173).value), QStringLiteral("Close the process on port 5173?"));
        QCOMPARE(Texts::killTitle(exampleVite()), QStringLiteral("Close the process on ports 5173, 24678?"));
    }

    void killMessage() {
        // The smallest message: no folder and no uptime in the summary, and no provenance,
        // supervisor or unit, which leaves the summary and the safety paragraph.
        ServiceProcess s = Service(9, "mystery", {40000});
        QCOMPARE(Texts::killMessage(s, "/home/ann"),
                 QStringLiteral("mystery  \u00B7  PID 9\n\n"
                                "This process is not recognized. Check the command before closing it."));

        s = exampleVite();
        s.uptimeSeconds = 3600;
        // With provenance and a known supervisor, the message has five paragraphs in this order:
        // summary, safety, provenance, the supervisor sentence, the tree.
        s.provenance = Provenance{"codex", "s", std::string("/work/app"), true};
        s.supervisor = groupOf(2);
        s.supervisor->leaderIdentity = tovra::ProcessIdentity{100, 1, 2, "npm"};
        const QStringList paragraphs = Texts::killMessage(s, "/home/ann").split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 5);
        QCOMPARE(paragraphs[0], QStringLiteral("Vite  \u00B7  PID 4211  \u00B7  /work/app  \u00B7  up 1h"));
        QCOMPARE(paragraphs[2], QStringLiteral("Launched by codex in app. Its session has ended, so nothing is "
                                               "watching this process."));
        // The sentence names the leader's command, while the tree below is built from the members
        // and so begins with cmd0.
        QCOMPARE(paragraphs[3],
                 QStringLiteral("Started by npm run dev, which may start it again if only this process closes."));
        QCOMPARE(paragraphs[4], QStringLiteral("cmd0  \u00B7  PID 100\n\u2514 cmd1  \u00B7  PID 101"));

        // Without a leader identity neither supervisor paragraph is shown.
        s.supervisor->leaderIdentity.reset();
        // The group is still attached, but the sentence and the tree both go: five paragraphs
        // become three.
        QCOMPARE(Texts::killMessage(s, "/home/ann").split(QStringLiteral("\n\n")).size(), 3);
    }

    // Checks the unit's sentence, its place in the dialog and the row, and whether stopping the
    // unit is offered.
    void serviceUnits() {
        using Unit = tovra::ServiceUnit;
        const Unit::Manager system = Unit::Manager::system;
        struct Case {
            Unit unit;
            QString description;
            bool stoppable;
        };
        // For a service the wording follows the restart flag: true says it restarts, false says it
        // does not, and nullopt says it may. A scope has a sentence of its own and is not offered
        // for stopping.
        const Case cases[] = {
            {{"postgresql.service", system, true},
             QStringLiteral("Started by postgresql.service, which restarts it if only this process closes."),
             true},
            {{"nginx.service", system, false},
             QStringLiteral("Started by nginx.service, which does not restart it."),
             true},
            {{"vite.service", Unit::Manager::user, std::nullopt},
             QStringLiteral("Started by vite.service, which may restart it if only this process closes."),
             true},
            {{"docker-4f.scope", system, std::nullopt}, QStringLiteral("Runs in docker-4f.scope."), false},
        };
        for (const Case& c : cases) {
            QCOMPARE(Texts::unitDescription(c.unit), c.description);
            ServiceProcess s = Service(9, "postgres", {5432});
            // Before a unit is attached there is nothing to stop, so the offer below depends on
            // the unit alone.
            QVERIFY(!Texts::offersUnitStop(s));
            s.unit = c.unit;
            QCOMPARE(Texts::offersUnitStop(s), c.stoppable);
            // The dialog says it after the safety paragraph, and the row's context names the unit.
            QCOMPARE(Texts::killMessage(s, "/home/ann").split(QStringLiteral("\n\n")).at(2), c.description);
            // Without a folder the unit name makes up the whole context line; once a folder is
            // set, the name follows it.
            QCOMPARE(Texts::contextLine(s, false, "/home/ann"),
                     std::optional<QString>(QString::fromStdString(c.unit.name)));
            s.workingDirectory = "/home/ann/db";
            QCOMPARE(*Texts::contextLine(s, false, "/home/ann"),
                     QStringLiteral("~/db  \u00B7  ") + QString::fromStdString(c.unit.name));
        }
        // A container engine's port proxy runs in the engine's unit, which is not offered for stopping.
        ServiceProcess proxy = Service(9, "docker-proxy", {8080});
        // This unit is a system service with a restart flag of true, just like postgresql.service
        // above, which is offered. It is the proxy process that makes the difference, and the
        // message leaves the unit out as well.
        proxy.unit = tovra::ServiceUnit{"docker.service", tovra::ServiceUnit::Manager::system, true};
        QVERIFY(!Texts::offersUnitStop(proxy));
        QVERIFY(!Texts::killMessage(proxy, "/home/ann").contains(QStringLiteral("docker.service")));
    }

    void treeIndentsAndCuts() {
        SupervisedGroup g;
        // The parent PIDs are all zero, so the indentation can only come from the depth passed in.
        const auto member = [](std::int32_t pid, std::int64_t depth) {
            return SupervisedGroup::Member{tovra::ProcessEntry{pid, 0, 0, 0, {}, "c" + std::to_string(pid)}, depth};
        };
        // Depth 0 has no branch mark, depth 1 has the mark without indentation, and each further
        // level adds four spaces: depth 3 is indented by eight.
        g.members = {member(1, 0), member(2, 1), member(3, 2), member(4, 3)};
        QCOMPARE(Texts::tree(g), QStringLiteral("c1  \u00B7  PID 1\n"
                                                "\u2514 c2  \u00B7  PID 2\n"
                                                "    \u2514 c3  \u00B7  PID 3\n"
                                                "        \u2514 c4  \u00B7  PID 4"));
        g.members.clear();
        // Of ten members the first eight get a line and the last line counts the other two, nine
        // lines in all.
        for (int i = 0; i < 10; ++i) g.members.push_back(member(i + 1, i == 0 ? 0 : 1));
        const QStringList lines = Texts::tree(g).split(u'\n');
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.last(), QStringLiteral("+2 more"));
        // A group without members gives empty text, not a "more" line.
        QVERIFY(Texts::tree(SupervisedGroup{}).isEmpty());
    }

    void abbreviated() {
        // 56 characters is the longest text left whole. From 57 on, the first 27 and the last 27
        // are kept around an ellipsis, so a cut text has 55.
        const QString fiftySix(56, u'x');
        QCOMPARE(Texts::abbreviated(fiftySix), fiftySix);
        // 27 + 1 + 29 makes 57. The cut drops the three in the middle, the M and two of the z,
        // which leaves 27 on each side.
        const QString fiftySeven = QString(27, u'a') + u'M' + QString(29, u'z');
        const QString cut = Texts::abbreviated(fiftySeven);
        QCOMPARE(cut, QString(27, u'a') + QStringLiteral("\u2026") + QString(27, u'z'));
        // User-perceived characters: a letter with a combining accent counts once and is never split.
        QString accented;
        // 60 accented letters take 120 UTF-16 units. Counting units would keep far fewer letters
        // than the 54 expected below, and could part a letter from its accent.
        for (int i = 0; i < 60; ++i) accented += QStringLiteral("e\u0301");
        const QString accentedCut = Texts::abbreviated(accented);
        QCOMPARE(accentedCut.count(QStringLiteral("e\u0301")), 54);
        // An accent right after the ellipsis would mean that its letter had been cut away from it.
        QVERIFY(!accentedCut.contains(QStringLiteral("\u2026\u0301")));
    }

    void homeAndFolderNames() {
        // The rule itself is ServiceValues::homeAbbreviated's, tested in the core.
        QCOMPARE(Texts::homeAbbreviated("/home/ann/\u00E9cole", "/home/ann"), QStringLiteral("~/\u00E9cole"));
        // The root has no last component, so the path itself serves as its name. A trailing slash,
        // as in the last check, does not hide the name before it.
        QCOMPARE(Texts::folderName("/"), QStringLiteral("/"));
        QCOMPARE(Texts::folderName("/work/app"), QStringLiteral("app"));
        QCOMPARE(Texts::lastPathComponent("/work/app/"), QStringLiteral("app"));
    }

    // MARK: the close confirmation

    void titleListsPortsInSocketOrder() {
        // The ports are neither sorted nor shortened: 8080 stays ahead of 3000 because its socket
        // comes first.
        QCOMPARE(Texts::killTitle(Service(7, "node", {8080, 3000, 24678}).value),
                 QStringLiteral("Close the process on ports 8080, 3000, 24678?"));
    }

    void summaryLine_data() {
        QTest::addColumn<ServiceProcess>("service");
        QTest::addColumn<QString>("summary");
        // Qt Test requires the streamed value to have exactly the column's type, so the fixture
        // builder is converted to ServiceProcess in each row.
        QTest::newRow("catalog label, no folder, no uptime") << ServiceProcess(vite(4211)) << "Vite  \u00B7  PID 4211";
        QTest::newRow("folder under home, uptime") << ServiceProcess(vite(4211).cwd("/home/ann/code/shop").uptime(125))
                                                   << "Vite  \u00B7  PID 4211  \u00B7  ~/code/shop  \u00B7  up 2m 5s";
        QTest::newRow("unknown process: its name") << ServiceProcess(Service(9, "sidecar", {41234}).cwd("/opt/sidecar"))
                                                   << "sidecar  \u00B7  PID 9  \u00B7  /opt/sidecar";
    }

    void summaryLine() {
        QFETCH(ServiceProcess, service);
        QFETCH(QString, summary);
        // Paragraphs are separated by an empty line, and the summary is the first of them whatever
        // else the message holds.
        QCOMPARE(Texts::killMessage(service, home).split(QStringLiteral("\n\n")).first(), summary);
    }

    void systemAndProtectedNamesAreRiskyWhateverThePort() {
        const QString risky = Texts::explanation(tovra::TerminationSafety::risky);
        // On Vite's port, which the catalog rates safe for anything else.
        for (const char* name : {"sshd", "Code", "launchd"}) {
            // The port stays the same and only the name varies, so a risky rating has to come from
            // the name. Paragraph 1, right after the summary, is the safety explanation.
            const ServiceProcess s = Service(50, name, {5173});
            QCOMPARE(Texts::killMessage(s, home).split(QStringLiteral("\n\n")).at(1), risky);
        }
    }

    void provenanceParagraphWithoutProject() {
        ServiceProcess s = vite(4211);
        // With no project the sentence ends after the agent's name. With no supervisor either, the
        // provenance paragraph is the third and last.
        s.provenance = Provenance{"claude", "s1", std::nullopt, false};
        const QStringList paragraphs = Texts::killMessage(s, home).split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[2], QStringLiteral("Launched by claude."));
    }

    void supervisorParagraphsCutTheLeaderAt57Characters_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("whole");
        // The two rows sit on either side of the limit, so a shift by one in either direction
        // fails one of them.
        QTest::newRow("56 characters: whole") << 56 << true;
        QTest::newRow("57 characters: 27 + … + 27") << 57 << false;
    }

    void supervisorParagraphsCutTheLeaderAt57Characters() {
        QFETCH(int, length);
        QFETCH(bool, whole);
        // "npm run dev -- " followed by letters up to the length.
        QString leader = QStringLiteral("npm run dev -- ");
        // The prefix has 15 characters, so a length of 56 adds 41 letters: a to z, then a to o.
        // Varied letters make a wrongly placed cut visible, which a run of one letter would hide.
        for (char c = 'a'; leader.size() < length; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) leader += QChar(c);
        ServiceProcess s = vite(4211);
        s.supervisor = group(leader.toStdString(), 2, true);
        const QStringList paragraphs = Texts::killMessage(s, home).split(QStringLiteral("\n\n"));
        // Summary, safety, supervisor sentence and tree; there is no provenance paragraph here.
        QCOMPARE(paragraphs.size(), 4);
        // A cut leader holds the ellipsis, so it is isolated from the sentence around it.
        const QString shown = whole ? leader
                                    : QStringLiteral("\u2068") + leader.left(27) + QStringLiteral("\u2026") +
                                          leader.right(27) + QStringLiteral("\u2069");
        QCOMPARE(paragraphs[2],
                 QStringLiteral("Started by %1, which may start it again if only this process closes.").arg(shown));
        // The tree's first line is the leader, shortened the same way.
        QCOMPARE(paragraphs[3].split(u'\n').first(), shown + QStringLiteral("  \u00B7  PID 100"));
    }

    void treeMoreLine_data() {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("last");
        // Eight member lines are the limit. Worker 7 is the eighth member and has PID 100 + 7.
        QTest::newRow("8 members: no more line") << 8 << 8 << "\u2514 worker 7  \u00B7  PID 107";
        // The ninth member is counted, not shown, so the number of lines stays at nine from here
        // on: 30 members give eight lines and +22 more.
        QTest::newRow("9 members: +1 more") << 9 << 9 << "+1 more";
        QTest::newRow("10 members: +2 more") << 10 << 9 << "+2 more";
        QTest::newRow("30 members: +22 more") << 30 << 9 << "+22 more";
    }

    void treeMoreLine() {
        QFETCH(int, members);
        QFETCH(int, lines);
        QFETCH(QString, last);
        const QStringList shown = Texts::tree(group("npm run dev", members, true)).split(u'\n');
        // The line count and the last line together tell a tree that fits exactly from one that
        // was cut.
        QCOMPARE(shown.size(), lines);
        QCOMPARE(shown.last(), last);
    }

    void abbreviatedCountsGraphemeClusters() {
        // A family emoji is seven code points and one user-perceived character.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // Each family takes eight UTF-16 units, so this string has 448 of them and must still pass
        // whole as 56 characters.
        QCOMPARE(Texts::abbreviated(repeated(family, 56)), repeated(family, 56));
        // 20 families and 37 letters make 57 characters. The first 27 are the 20 families and 7
        // letters, the last 27 are all letters, and the 3 letters between them are dropped.
        const QString cut = Texts::abbreviated(repeated(family, 20) + repeated(QStringLiteral("x"), 37));
        QCOMPARE(cut, repeated(family, 20) + repeated(QStringLiteral("x"), 7) + QStringLiteral("\u2026") +
                          repeated(QStringLiteral("x"), 27));
        // Flags: two regional indicators each, never split into halves.
        const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
        // 57 flags are 114 regional indicators. Three whole flags are dropped, so each side keeps
        // 27 complete pairs.
        const QString flags = Texts::abbreviated(repeated(flag, 57));
        QCOMPARE(flags, repeated(flag, 27) + QStringLiteral("\u2026") + repeated(flag, 27));
        // Empty input comes back empty, without an ellipsis.
        QCOMPARE(Texts::abbreviated(QString()), QString());
    }
};

// The texts are built without any window, so the tests run with no display.
QTEST_GUILESS_MAIN(ServiceTextsTest)
#include "ServiceTextsTest.moc"
