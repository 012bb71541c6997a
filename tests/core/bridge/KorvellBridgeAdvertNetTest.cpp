// The bridge's four DNS-SD adverts as a browser on the network sees them,
// inside a network namespace with its own bus and Avahi daemon, so nothing
// is announced on the machine's own network. Skipped, with the reason, where
// that cannot run; the in-memory advertiser checks the same records
// (KorvellBridgeListenersTest).

#include <gtest/gtest.h>

#include "core/bridge/KorvellBridgeServer.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/core/bridge/support/BridgeServerFixture.h"
#include "tests/platform/net/support/NetworkNamespace.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class KorvellBridgeAdvertNetTest : public testing::BridgeServerFixtureOn<ThreadRuntime> {};

TEST_F(KorvellBridgeAdvertNetTest, AvahiAnnouncesAllFourServicesWithTheBoundPorts) {
    if (auto missing = testing::missingNamespaceRequirement()) GTEST_SKIP() << *missing;
    testing::NetworkNamespace ns;
    if (!ns.isMade()) GTEST_SKIP() << "cannot make a network namespace with a veth pair here";
    ASSERT_TRUE(ns.startBus());
    ASSERT_TRUE(ns.startAvahi());

    NetIo io(runtime);
    auto server =
        KorvellBridgeServer::create({.runtime = runtime,
                                     .store = store,
                                     .addressScan = [] { return addresses(); },
                                     .deviceRecordFolder = folder / "records",
                                     .network = &io,
                                     .preferredPorts = {.releaseTCP = 0, .releaseUDP = 0, .devTCP = 0, .devUDP = 0}});
    server->updateRemoteContext({.hostName = "Studio"});
    // The listeners' sockets are made on this thread, inside the namespace.
    ASSERT_TRUE(ns.inside([&] { server->start(false); }));
    std::this_thread::sleep_for(100ms);
    const auto status = server->currentStatus();

    // -p writes every byte outside [A-Za-z0-9_-] of a name as \DDD: the
    // blanks are \032 and the arrow's three bytes \226\134\146.
    const std::string name = "iPad\\032\\226\\134\\146\\032Studio";
    struct Expected {
        std::string type;
        uint16_t port;
        bool txt;
    };
    const Expected services[] = {{"_korvell._tcp", status.releaseTCPPort, true},
                                 {"_korvell-udp._udp", status.releaseUDPPort, false},
                                 {"_korvell-dev._tcp", status.devTCPPort, true},
                                 {"_korvell-dev-udp._udp", status.devUDPPort, false}};
    for (const Expected& service : services) {
        SCOPED_TRACE(service.type);
        const std::string wanted = name + ";" + service.type + ";local;";
        std::string browsed;
        // The daemon probes its names first; until it is done a browse finds nothing.
        for (int attempt = 0; attempt < 20 && browsed.find("=;") == std::string::npos; ++attempt) {
            browsed = testing::output(ns.exec("timeout 5 avahi-browse -rpt " + service.type));
            if (browsed.find("=;") == std::string::npos) std::this_thread::sleep_for(250ms);
        }
        const size_t resolved = browsed.find("=;ov0;IPv4;" + wanted);
        ASSERT_NE(resolved, std::string::npos) << browsed;
        const std::string line = browsed.substr(resolved, browsed.find('\n', resolved) - resolved);
        EXPECT_NE(line.find(";" + std::to_string(service.port) + ";"), std::string::npos) << line;
        const bool hasTxt = line.find("\"v=2.1\"") != std::string::npos;
        EXPECT_EQ(hasTxt, service.txt) << line;
        if (service.txt) {
            EXPECT_NE(line.find("\"os=mac\""), std::string::npos) << line;
            EXPECT_NE(line.find("\"m=d\""), std::string::npos) << line;
        }
    }
    server->stop();
    server.reset();
    ns.stopDaemons();
}

}  // namespace
}  // namespace orvane
