#include "core/security/HandshakeV2Policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane {
namespace {

constexpr int64_t maxMs = std::numeric_limits<int64_t>::max();
constexpr int64_t minMs = std::numeric_limits<int64_t>::min();
constexpr int64_t now = 1'700'000'000'000;

static_assert(HandshakeV2Policy::isTimestampAcceptable(now + 30000, now));
static_assert(!HandshakeV2Policy::isTimestampAcceptable(minMs, maxMs));

TEST(HandshakeV2PolicyTest, AcceptsThirtySecondsEitherWayAndNoMore) {
    struct Case {
        int64_t client;
        int64_t host;
        bool acceptable;
    };
    const Case cases[] = {
        {now, now, true},
        {now + 30000, now, true},
        {now - 30000, now, true},
        {now + 30001, now, false},
        {now - 30001, now, false},
        {maxMs, now, false},
        {minMs, now, false},
        {0, now, false},
        {minMs, maxMs, false},  // difference beyond int64: no overflow, not acceptable
        {maxMs, minMs, false},
        {maxMs, -1, false},
        {minMs, 1, false},
        {maxMs, maxMs, true},
        {minMs, minMs + 30000, true},
        {minMs, minMs + 30001, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HandshakeV2Policy::isTimestampAcceptable(c.client, c.host), c.acceptable)
            << "client " << c.client << " host " << c.host;
    }
}

}  // namespace
}  // namespace orvane
