// Focus links come from outside the application: every accepted and rejected form in one table.
#include <QtTest>

#include "TovraPortLink.h"

using tovra::ViewFocus;
namespace Link = tovra::TovraPortLink;

Q_DECLARE_METATYPE(std::optional<ViewFocus>)

class LinkTest : public QObject {
    Q_OBJECT

  private slots:
    void focusFromLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<std::optional<ViewFocus>>("expected");
        const auto none = std::optional<ViewFocus>();
        const auto pid = [](std::int32_t p) { return std::optional<ViewFocus>(ViewFocus::process(p)); };
        const auto folder = [](const char* p) { return std::optional<ViewFocus>(ViewFocus::folder(p)); };

        // accepted
        QTest::newRow("pid") << "tovra-port://show?pid=4211" << pid(4211);
        QTest::newRow("pid with slash path") << "tovra-port://show/?pid=4211" << pid(4211);
        QTest::newRow("scheme and host in capitals") << "TOVRA-PORT://SHOW?pid=4211" << pid(4211);
        QTest::newRow("leading zeros") << "tovra-port://show?pid=0004211" << pid(4211);
        QTest::newRow("largest pid") << "tovra-port://show?pid=2147483647" << pid(2147483647);
        QTest::newRow("pid 2") << "tovra-port://show?pid=2" << pid(2);
        QTest::newRow("cwd") << "tovra-port://show?cwd=/Users/me/code/app" << folder("/Users/me/code/app");
        QTest::newRow("cwd percent-encoded")
            << "tovra-port://show?cwd=%2Fhome%2Fme%2Fmy%20app" << folder("/home/me/my app");
        QTest::newRow("cwd normalised") << "tovra-port://show?cwd=/tmp/build/./out/../logs/"
                                        << folder("/tmp/build/logs");
        QTest::newRow("cwd /var keeps its piece here") << "tovra-port://show?cwd=/var" << folder("/var");
        QTest::newRow("cwd root above root") << "tovra-port://show?cwd=/.." << folder("/");
        QTest::newRow("cwd plus stays plus") << "tovra-port://show?cwd=/a+b" << folder("/a+b");
        QTest::newRow("cwd encoded ampersand") << "tovra-port://show?cwd=/a%26b" << folder("/a&b");
        QTest::newRow("cwd value holding =") << "tovra-port://show?cwd=/a=b" << folder("/a=b");
        QTest::newRow("cwd unicode") << "tovra-port://show?cwd=/home/z%C3%BC" << folder("/home/z\u00fc");
        QTest::newRow("cwd of 1024 bytes")
            << "tovra-port://show?cwd=/" + QString(1023, 'a') << folder(("/" + std::string(1023, 'a')).c_str());

        // rejected
        QTest::newRow("item name is case-sensitive") << "tovra-port://show?PID=4211" << none;
        QTest::newRow("pid 1") << "tovra-port://show?pid=1" << none;
        QTest::newRow("pid 0") << "tovra-port://show?pid=0" << none;
        QTest::newRow("negative pid") << "tovra-port://show?pid=-5" << none;
        QTest::newRow("signed pid") << "tovra-port://show?pid=+5" << none;
        QTest::newRow("empty pid") << "tovra-port://show?pid=" << none;
        QTest::newRow("pid without =") << "tovra-port://show?pid" << none;
        QTest::newRow("pid overflow") << "tovra-port://show?pid=2147483648" << none;
        QTest::newRow("pid of 11 digits") << "tovra-port://show?pid=00000004211" << none;
        QTest::newRow("pid with space") << "tovra-port://show?pid=%204211" << none;
        QTest::newRow("pid hex") << "tovra-port://show?pid=0x10" << none;
        QTest::newRow("two items") << "tovra-port://show?pid=4211&cwd=/tmp" << none;
        QTest::newRow("empty second item") << "tovra-port://show?pid=4211&" << none;
        QTest::newRow("extra path") << "tovra-port://show/extra?pid=4211" << none;
        QTest::newRow("port") << "tovra-port://show:80?pid=4211" << none;
        QTest::newRow("fragment") << "tovra-port://show?pid=4211#x" << none;
        QTest::newRow("empty fragment") << "tovra-port://show?pid=4211#" << none;
        QTest::newRow("user") << "tovra-port://me@show?pid=4211" << none;
        QTest::newRow("user and password") << "tovra-port://me:pw@show?pid=4211" << none;
        QTest::newRow("empty user") << "tovra-port://@show?pid=4211" << none;
        QTest::newRow("other scheme") << "https://show?pid=4211" << none;
        QTest::newRow("other host") << "tovra-port://open?pid=4211" << none;
        QTest::newRow("no host") << "tovra-port:?pid=4211" << none;
        QTest::newRow("no query") << "tovra-port://show" << none;
        QTest::newRow("empty query") << "tovra-port://show?" << none;
        QTest::newRow("other item") << "tovra-port://show?port=3000" << none;
        QTest::newRow("relative cwd") << "tovra-port://show?cwd=relative/path" << none;
        QTest::newRow("cwd with line feed") << "tovra-port://show?cwd=/tmp/a%0Ab" << none;
        QTest::newRow("cwd with tab") << "tovra-port://show?cwd=/tmp/a%09b" << none;
        QTest::newRow("cwd with trailing space") << "tovra-port://show?cwd=/tmp/a%20" << none;
        QTest::newRow("cwd with private-use character") << "tovra-port://show?cwd=/tmp/%EE%80%80" << none;
        QTest::newRow("cwd with bidi override") << "tovra-port://show?cwd=/tmp/%E2%80%AEfdp" << none;
        QTest::newRow("cwd of 1025 bytes") << "tovra-port://show?cwd=/" + QString(1024, 'a') << none;
        QTest::newRow("cwd of invalid UTF-8") << "tovra-port://show?cwd=/tmp/%FF" << none;
        QTest::newRow("cwd with three stacked marks") << "tovra-port://show?cwd=/e%CC%81%CC%81%CC%81" << none;
        QTest::newRow("empty cwd") << "tovra-port://show?cwd=" << none;
        QTest::newRow("not a link") << "just some text" << none;
    }

    void focusFromLink() {
        QFETCH(QString, link);
        QFETCH(std::optional<ViewFocus>, expected);
        const auto actual = Link::focus(link);
        QCOMPARE(actual.has_value(), expected.has_value());
        if (expected) QCOMPARE(*actual, *expected);
        // The same through a QUrl the platform parsed (the form a desktop hands over).
        const auto viaUrl = Link::focus(QUrl(link));
        if (expected) QVERIFY(viaUrl && *viaUrl == *expected);
    }

    void cwdValidationLooksAtTheRawValue() {
        // "/a/../b" passes validation and is then normalised.
        const auto focus = Link::focus(QStringLiteral("tovra-port://show?cwd=/a/../b"));
        QVERIFY(focus);
        QCOMPARE(focus->path, std::string("/b"));
    }

    void normalized_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("macOS");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << "/" << false << "/";
        QTest::newRow("slashes") << "//a///b//" << false << "/a/b";
        QTest::newRow("dots") << "/a/./b/../c" << false << "/a/c";
        QTest::newRow("above root") << "/../../x" << false << "/x";
        QTest::newRow("tmp here") << "/tmp/build/./out/../logs/" << false << "/tmp/build/logs";
        QTest::newRow("tmp on macOS") << "/tmp/build/./out/../logs/" << true << "/private/tmp/build/logs";
        QTest::newRow("var on macOS") << "/var" << true << "/private/var";
        QTest::newRow("etc on macOS") << "/etc/x" << true << "/private/etc/x";
        QTest::newRow("case matters on macOS") << "/Var/x" << true << "/Var/x";
        QTest::newRow("only the first piece") << "/a/tmp" << true << "/a/tmp";
        QTest::newRow("tmp after dots") << "/x/../tmp" << true << "/private/tmp";
        QTest::newRow("empty") << "" << true << "/";
    }

    void normalized() {
        QFETCH(QString, path);
        QFETCH(bool, macOS);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(Link::normalized(path.toStdString(), macOS)), expected);
    }
};

QTEST_GUILESS_MAIN(LinkTest)
#include "LinkTest.moc"
