#include "host/stream/ReconnectAnchorCache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane::testing {
namespace reconnect_anchor_cache_test {
namespace {

using namespace std::chrono_literals;

// A rail window known by its number.
OVRailWindowItem windowItem(int64_t number) { return {.id = "wid:" + std::to_string(number), .windowNumber = number}; }

class ReconnectAnchorCacheTest : public ::testing::Test {
  protected:
    ReconnectAnchorCacheTest() { runtime.setWallMs(1'700'000'000'000); }

    VirtualRuntime runtime;
    std::optional<OVRailWindowItem> front{windowItem(42)};
    int captures = 0;
    ReconnectAnchorCache cache{runtime.clock(), [this] {
                                   ++captures;
                                   return front;
                               }};
};

TEST_F(ReconnectAnchorCacheTest, AFreshEnoughEntrySparesTheCaptureAndZeroAlwaysCaptures) {
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), windowItem(42));
    front = windowItem(7);
    runtime.advance(10s);
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), windowItem(42));
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(cache.reconnectAnchorWindow(0s), windowItem(7));
    EXPECT_EQ(captures, 2);
    const auto recent = cache.recentReconnectAnchor(15s);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->item, windowItem(7));
    EXPECT_EQ(recent->age, 0s);
}

TEST_F(ReconnectAnchorCacheTest, WithoutAFrontWindowTheCacheServesForTwoHours) {
    cache.store(windowItem(42));
    front.reset();
    runtime.advance(2h);
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), windowItem(42));
    EXPECT_EQ(cache.staleReconnectAnchor(), windowItem(42));
    runtime.advance(1s);
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), std::nullopt);
    EXPECT_EQ(cache.staleReconnectAnchor(), std::nullopt);
    EXPECT_FALSE(cache.recentReconnectAnchor(7200s));
}

TEST_F(ReconnectAnchorCacheTest, AnEntryFromTheFutureCountsAsExpired) {
    cache.store(windowItem(42));
    front.reset();
    runtime.setWallMs(1'700'000'000'000 - 60'000);  // the wall clock stepped back a minute
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), std::nullopt);
    EXPECT_EQ(cache.staleReconnectAnchor(), std::nullopt);
    EXPECT_FALSE(cache.recentReconnectAnchor(7200s));
    runtime.advance(61s);  // back past the date: valid again
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), windowItem(42));
}

TEST(ReconnectAnchorCacheWithoutSource, KnowsNoFrontWindow) {
    VirtualRuntime runtime;
    ReconnectAnchorCache cache(runtime.clock());
    EXPECT_EQ(cache.captureFrontmostActiveWindow(), std::nullopt);
    EXPECT_EQ(cache.reconnectAnchorWindow(0s), std::nullopt);
}

}  // namespace
}  // namespace reconnect_anchor_cache_test
}  // namespace orvane::testing
