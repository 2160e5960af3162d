// The cache of HTTP answers as a value: which listeners it asks, what it keeps, what it attaches.
#include <QtTest>

#include "Fixtures.h"
#include "ProbeCache.h"

using fixtures::Service;
using fixtures::vite;
using tovra::HTTPProbe;
using tovra::ProbeCache;
using tovra::ProcessIdentity;
using tovra::ServiceProcess;

Q_DECLARE_METATYPE(tovra::ServiceProcess)

namespace {

// A process with the identity the scan read for it: the same pid with another start is another process.
ServiceProcess started(ServiceProcess service, std::int64_t startSeconds, std::int64_t micro = 0) {
    service.identity = ProcessIdentity{service.pid, startSeconds, micro, service.processName};
    return service;
}

std::vector<std::int64_t> ports(const std::vector<ProbeCache::Key>& keys) {
    std::vector<std::int64_t> out;
    for (const auto& key : keys) out.push_back(key.port);
    return out;
}

const HTTPProbe shop{200, "Shop", "vite"};

}  // namespace

class ProbeCacheTest : public QObject {
    Q_OBJECT

  private slots:
    void asksOnlyWhatMaySpeakHTTP() {
        const std::vector<ServiceProcess> scanned{
            Service(20, "node", {5432, 3000}),     // 5432 never, 3000 yes (unknown rating)
            Service(21, "postgres", {5433}),       // rated caution: never
            Service(22, "ControlCenter", {7000}),  // rated risky: never
            vite(23, 5173),                        // safe
        };
        QCOMPARE(ports(ProbeCache().missing(scanned)), (std::vector<std::int64_t>{3000, 5173}));
    }

    void answeredListenersAreNotAskedAgainAndGoWhenTheyGo() {
        const ServiceProcess web = started(Service(10, "node", {3000, 3001}).command("node vite"), 1700000000);
        ProbeCache cache;
        cache.store(ProbeCache::Key::of(web, web.sockets[0]), shop);
        QCOMPARE(ports(cache.missing({web})), (std::vector<std::int64_t>{3001}));

        std::vector<ServiceProcess> shown{web};
        cache.attach(shown);
        QCOMPARE(shown[0].sockets[0].probe, std::optional<HTTPProbe>(shop));
        QVERIFY(!shown[0].sockets[1].probe);

        QVERIFY(!cache.keepOnly({web}));  // still listening: kept, nothing to tell
        QCOMPARE(cache.size(), std::size_t(1));
        QVERIFY(cache.keepOnly({Service(11, "node", {3000})}));
        QVERIFY(cache.empty());
    }

    void aReusedPidIsANewListener_data() {
        // The old server answered on pid 10 port 3000; a new one got pid 10 and listens on 3000 again.
        QTest::addColumn<ServiceProcess>("old");
        QTest::addColumn<ServiceProcess>("reused");
        const ServiceProcess server = Service(10, "node", {3000});
        QTest::newRow("later start, whole seconds") << started(server, 1700000000) << started(server, 1700000420);
        QTest::newRow("same second, other microseconds")
            << started(server, 1700000000, 10) << started(server, 1700000000, 900000);
        QTest::newRow("identity read only now") << server << started(server, 1700000000);
        QTest::newRow("identity no longer readable") << started(server, 1700000000) << server;
    }

    void aReusedPidIsANewListener() {
        QFETCH(ServiceProcess, old);
        QFETCH(ServiceProcess, reused);
        ProbeCache cache;
        cache.store(ProbeCache::Key::of(old, old.sockets[0]), shop);

        // The new server never shows the old one's title and status, and is asked itself.
        std::vector<ServiceProcess> shown{reused};
        cache.attach(shown);
        QVERIFY(!shown[0].sockets[0].probe);
        QCOMPARE(ports(cache.missing({reused})), (std::vector<std::int64_t>{3000}));
        QVERIFY(!ProbeCache::Key::of(old, old.sockets[0]).names(reused));
        QVERIFY(ProbeCache::Key::of(reused, reused.sockets[0]).names(reused));

        // The old answer goes with the old server.
        QVERIFY(cache.keepOnly({reused}));
        QVERIFY(cache.empty());
    }

    void cachesCompareByTheirAnswers() {
        const ServiceProcess web = vite(10);
        const auto key = ProbeCache::Key::of(web, web.sockets[0]);
        ProbeCache a;
        ProbeCache b;
        a.store(key, shop);
        QVERIFY(a != b);
        b.store(key, shop);
        QVERIFY(a == b);
        b.store(key, HTTPProbe{404, std::nullopt, std::nullopt});
        QVERIFY(a != b);
    }
};

QTEST_GUILESS_MAIN(ProbeCacheTest)
#include "ProbeCacheTest.moc"
