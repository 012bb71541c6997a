#include "host/session/RefusedPeerLog.h"

#include <gtest/gtest.h>

#include "core/common/Log.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

struct RefusedPeerLogFixture : ::testing::Test {
    ScopedLogCapture capture;
    VirtualClock clock;
    RefusedPeerLog log{clock};

    std::vector<std::string> lines() const { return capture->messages(RefusedPeerLog::loggerTag); }
};

// 10,000 refused hellos from one address within a second: one line, and the
// next window's first line counts the ones held back.
TEST_F(RefusedPeerLogFixture, AFloodFromOneAddressLeavesOneLinePerWindow) {
    for (int hello = 0; hello < 10'000; ++hello) {
        log.refused("192.0.2.7", "hello: Authentication failed for x");
        clock.advance(100us);
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"refused 192.0.2.7: hello: Authentication failed for x"}));

    clock.advance(9s);  // 10 s after the first refusal
    log.refused("192.0.2.7", "hello: Replayed handshake nonce rejected for x");
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1],
              "refused 192.0.2.7: hello: Replayed handshake nonce rejected for x (9999 more refusals from this "
              "address not logged)");
    EXPECT_EQ(capture->entries().back().level, LogLevel::warning);
}

TEST_F(RefusedPeerLogFixture, EachAddressHasAWindowOfItsOwn) {
    log.refused("192.0.2.7", "a");
    log.refused("198.51.100.1", "b");
    log.refused("192.0.2.7", "c");
    EXPECT_EQ(lines(), (std::vector<std::string>{"refused 192.0.2.7: a", "refused 198.51.100.1: b"}));
}

// Many addresses cost bounded memory: quiet ones are forgotten, and while
// all are recent the newcomers share one entry.
TEST_F(RefusedPeerLogFixture, RemembersAtMostItsLimitOfAddresses) {
    RefusedPeerLog small{clock, {.window = 10s, .maxPeers = 3}};
    for (int peer = 0; peer < 50; ++peer) small.refused("10.0.0." + std::to_string(peer), "x");
    EXPECT_EQ(small.rememberedPeers(), 3u);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"refused 10.0.0.0: x", "refused 10.0.0.1: x", "refused other addresses: x"}));
    clock.advance(10s);
    small.refused("10.0.0.99", "y");
    EXPECT_EQ(lines().back(), "refused 10.0.0.99: y");
    EXPECT_LE(small.rememberedPeers(), 3u);
}

}  // namespace
}  // namespace orvane
