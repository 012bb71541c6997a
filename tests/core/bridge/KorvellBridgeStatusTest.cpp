#include "core/bridge/KorvellBridgeStatus.h"

#include <gtest/gtest.h>

#include "core/bridge/KorvellHostAddressScan.h"
#include "tests/core/bridge/support/BridgePrinting.h"
#include "tests/core/bridge/support/RunPython.h"

namespace orvane {
namespace {

KorvellBridgeStatus runningStatus() { return {.isRunning = true, .pairingPin = "042917", .localIPv4 = "192.168.1.20"}; }

KorvellBridgeRemoteContext context(std::string hostName, bool windows = false) {
    return {.hostName = std::move(hostName), .isWindowsHost = windows};
}

// Python's own reading of the link: the scheme, the host and the path, then
// each query name with its values, one per line.
std::string pythonReading(const std::string& uri) {
    return testing::runPython(
        "import sys, urllib.parse as u; s = u.urlsplit(sys.argv[1]); print(s.scheme, s.netloc, s.path); "
        "[print(k, v) for k, v in u.parse_qs(s.query, keep_blank_values=True, strict_parsing=True).items()]",
        uri);
}

TEST(KorvellBridgeRemoteContextTest, DisplayNameAndPlatformTags) {
    EXPECT_EQ(KorvellBridgeRemoteContext{}.bridgeDisplayName(), "iPad \u2192 iPad Orvane");
    EXPECT_EQ(context(" \n\t\u3000 ").bridgeDisplayName(), "iPad Orvane");
    EXPECT_EQ(context("  Studio \r\n").bridgeDisplayName(), "iPad \u2192 Studio");
    EXPECT_EQ(context("A").platformWireValue(), "macos");
    EXPECT_EQ(context("A").platformShortTag(), "mac");
    EXPECT_EQ(context("A", true).platformWireValue(), "windows");
    EXPECT_EQ(context("A", true).platformShortTag(), "win");
}

TEST(KorvellBridgeStatusTest, DefaultsAndTheDistantPast) {
    const KorvellBridgeStatus status;
    EXPECT_EQ(status.pairingExpiresAt, KorvellBridgeStatus::distantPast);
    EXPECT_LT(status.pairingExpiresAt, KorvellBridgeStatus::WallTime(std::chrono::seconds(0)));
    EXPECT_EQ(std::make_tuple(status.releaseTCPPort, status.releaseUDPPort, status.devTCPPort, status.devUDPPort),
              std::make_tuple(19801, 19802, 19811, 19812));
}

TEST(KorvellBridgeStatusTest, PairingLinkReadsBackThroughPythonsUrlParser) {
    const auto uri = runningStatus().pairingURI(KorvellBridgeTrack::release, context("B\u00FCro A+B&C=D #1"));
    ASSERT_TRUE(uri);
    EXPECT_EQ(*uri,
              "korvell://pair?c=042917&h=192.168.1.20&p=19801&u=19802"
              "&n=iPad%20%E2%86%92%20B%C3%BCro%20A%2BB%26C%3DD%20%231&os=mac");
    EXPECT_EQ(pythonReading(*uri),
              "korvell pair \n"
              "c ['042917']\n"
              "h ['192.168.1.20']\n"
              "p ['19801']\n"
              "u ['19802']\n"
              "n ['iPad \u2192 B\u00FCro A+B&C=D #1']\n"
              "os ['mac']\n");
}

TEST(KorvellBridgeStatusTest, PairingLinkConditions) {
    struct Case {
        const char* what;
        KorvellBridgeStatus status;
        KorvellBridgeTrack track;
        bool windowsHost;
        std::optional<std::string> uri;
    };
    const auto with = [](auto change) {
        auto status = runningStatus();
        change(status);
        return status;
    };
    const Case cases[] = {
        {"running, release", runningStatus(), KorvellBridgeTrack::release, false,
         "korvell://pair?c=042917&h=192.168.1.20&p=19801&u=19802&n=iPad%20%E2%86%92%20Mac&os=mac"},
        {"stopped", with([](auto& s) { s.isRunning = false; }), KorvellBridgeTrack::release, false, std::nullopt},
        {"stopped, dev", with([](auto& s) { s.isRunning = false; }), KorvellBridgeTrack::dev, false, std::nullopt},
        {"empty PIN", with([](auto& s) { s.pairingPin.clear(); }), KorvellBridgeTrack::release, false, std::nullopt},
        {"no address", with([](auto& s) { s.localIPv4.reset(); }), KorvellBridgeTrack::release, false, std::nullopt},
        {"empty address", with([](auto& s) { s.localIPv4 = ""; }), KorvellBridgeTrack::release, false, std::nullopt},
        {"release TCP port 0", with([](auto& s) { s.releaseTCPPort = 0; }), KorvellBridgeTrack::release, false,
         std::nullopt},
        {"dev UDP port 0", with([](auto& s) { s.devUDPPort = 0; }), KorvellBridgeTrack::dev, false, std::nullopt},
        {"release port 0 leaves dev", with([](auto& s) { s.releaseUDPPort = 0; }), KorvellBridgeTrack::dev, false,
         "korvell-dev://pair?c=042917&h=192.168.1.20&p=19811&u=19812&n=iPad%20%E2%86%92%20Mac&os=mac"},
        {"dev track, bound ports", with([](auto& s) {
             s.devTCPPort = 40001;
             s.devUDPPort = 40002;
         }),
         KorvellBridgeTrack::dev, false,
         "korvell-dev://pair?c=042917&h=192.168.1.20&p=40001&u=40002&n=iPad%20%E2%86%92%20Mac&os=mac"},
        {"Windows host", runningStatus(), KorvellBridgeTrack::release, true,
         "korvell://pair?c=042917&h=192.168.1.20&p=19801&u=19802&n=iPad%20%E2%86%92%20Mac&os=win"},
        {"expired PIN", with([](auto& s) { s.pairingExpiresAt = KorvellBridgeStatus::distantPast; }),
         KorvellBridgeTrack::release, false,
         "korvell://pair?c=042917&h=192.168.1.20&p=19801&u=19802&n=iPad%20%E2%86%92%20Mac&os=mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status.pairingURI(c.track, context("Mac", c.windowsHost)), c.uri);
    }
}

TEST(KorvellBridgeStatusTest, PrintingHidesThePinAndEverySecret) {
    auto status = runningStatus();
    status.pairedDevices = {{.deviceID = "D1", .deviceName = "Pad", .secretBase64 = "c2VjcmV0LXNlY3JldA=="}};
    const std::string printed = ::testing::PrintToString(status);
    EXPECT_EQ(printed.find("c2VjcmV0LXNlY3JldA=="), std::string::npos);
    EXPECT_EQ(printed.find("042917"), std::string::npos);
    EXPECT_NE(printed.find("D1"), std::string::npos);
}

TEST(KorvellHostAddressScanTest, LocalAddressIsTheFirstLANAddressOfAFreshScan) {
    int scans = 0;
    KorvellHostAddressScan scan = [&] {
        ++scans;
        return HostAddressesSnapshot{.lanIPv4s = scans == 1 ? std::vector<std::string>{"10.0.0.2", "192.168.1.4"}
                                                            : std::vector<std::string>{}};
    };
    EXPECT_EQ(scanLocalIPv4(scan), "10.0.0.2");
    EXPECT_EQ(scanLocalIPv4(scan), std::nullopt);
    EXPECT_EQ(scans, 2);
    EXPECT_TRUE(defaultKorvellHostAddressScan());
}

}  // namespace
}  // namespace orvane
