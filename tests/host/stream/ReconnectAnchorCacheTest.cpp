#include "host/stream/ReconnectAnchorCache.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

class ReconnectAnchorCacheTest : public ::testing::Test {
  protected:
    ReconnectAnchorCacheTest() { runtime.setWallMs(1'700'000'000'000); }

    VirtualRuntime runtime;
    std::optional<WindowRailAnchor> front{WindowRailAnchor{"wid:42"}};
    int captures = 0;
    ReconnectAnchorCache cache{runtime.clock(), [this] {
                                   ++captures;
                                   return front;
                               }};
};

TEST_F(ReconnectAnchorCacheTest, AFreshEnoughEntrySparesTheCaptureAndZeroAlwaysCaptures) {
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), WindowRailAnchor{"wid:42"});
    front = WindowRailAnchor{"wid:7"};
    runtime.advance(10s);
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), WindowRailAnchor{"wid:42"});
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(cache.reconnectAnchorWindow(0s), WindowRailAnchor{"wid:7"});
    EXPECT_EQ(captures, 2);
    const auto recent = cache.recentReconnectAnchor(15s);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->item, WindowRailAnchor{"wid:7"});
    EXPECT_EQ(recent->age, 0s);
}

TEST_F(ReconnectAnchorCacheTest, WithoutAFrontWindowTheCacheServesForTwoHours) {
    cache.store(WindowRailAnchor{"wid:42"});
    front.reset();
    runtime.advance(2h);
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), WindowRailAnchor{"wid:42"});
    EXPECT_EQ(cache.staleReconnectAnchor(), WindowRailAnchor{"wid:42"});
    runtime.advance(1s);
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), std::nullopt);
    EXPECT_EQ(cache.staleReconnectAnchor(), std::nullopt);
    EXPECT_FALSE(cache.recentReconnectAnchor(7200s));
}

TEST_F(ReconnectAnchorCacheTest, AnEntryFromTheFutureCountsAsExpired) {
    cache.store(WindowRailAnchor{"wid:42"});
    front.reset();
    runtime.setWallMs(1'700'000'000'000 - 60'000);  // the wall clock stepped back a minute
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), std::nullopt);
    EXPECT_EQ(cache.staleReconnectAnchor(), std::nullopt);
    EXPECT_FALSE(cache.recentReconnectAnchor(7200s));
    runtime.advance(61s);  // back past the date: valid again
    EXPECT_EQ(cache.reconnectAnchorWindow(12s), WindowRailAnchor{"wid:42"});
}

TEST(ReconnectAnchorCacheWithoutSource, KnowsNoFrontWindow) {
    VirtualRuntime runtime;
    ReconnectAnchorCache cache(runtime.clock());
    EXPECT_EQ(cache.captureFrontmostActiveWindow(), std::nullopt);
    EXPECT_EQ(cache.reconnectAnchorWindow(0s), std::nullopt);
}

}  // namespace
}  // namespace orvane::testing
