#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvane {
namespace {

TEST(MediaTimeTest, WholeMicrosecondsAreExactIntegerArithmetic) {
    struct Case {
        MediaTime time;
        std::optional<uint64_t> micros;
    };
    const Case cases[] = {
        {MediaTime::make(4295, 1), 4'295'000'000u},
        {MediaTime::make(1, 3), 333'333u},  // toward zero
        {MediaTime::make(2, 3), 666'666u},
        {MediaTime::make(-1, 600), 0u},  // negative counts as 0
        {MediaTime::make(std::numeric_limits<int64_t>::max(), 1'000'000'000), 9'223'372'036'854'775u},
        {MediaTime::fromNanoseconds(1'500), 1u},
        {MediaTime::make(5, 0), std::nullopt},  // no timescale: invalid
        {MediaTime::invalid(), std::nullopt},
        {MediaTime{1, 1, MediaTime::valid | MediaTime::positiveInfinity}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.time.value << "/" << c.time.timescale);
        EXPECT_EQ(c.time.wholeMicroseconds(), c.micros);
    }
    // value × 10^6 beyond 64 bits: reduced modulo 2^64 rather than undefined.
    const auto huge = MediaTime::make(std::numeric_limits<int64_t>::max(), 1).wholeMicroseconds();
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(*huge, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) * 1'000'000u);
}

TEST(MediaTimeTest, SecondsOnlyForNumericTimes) {
    EXPECT_EQ(MediaTime::make(1, 125).seconds(), 0.008);
    EXPECT_FALSE(MediaTime::invalid().seconds().has_value());
    EXPECT_FALSE(MediaTime::make(1, -5).isValid());
}

}  // namespace
}  // namespace orvane
