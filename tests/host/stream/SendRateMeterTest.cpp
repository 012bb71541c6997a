#include "host/stream/SendRateMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {
namespace {

MonotonicTime at(int64_t ms) { return MonotonicTime(std::chrono::milliseconds(10'000 + ms)); }

struct Sent {
    int64_t ms;
    uint64_t bytes;
};

struct Case {
    const char* name;
    std::vector<Sent> sent;
    int64_t readMs;
    int64_t kbps;
};

TEST(SendRateMeterTest, TheRateIsTheLastWholeSecondOfBytes) {
    const Case cases[] = {
        {"nothing sent", {}, 1000, 0},
        // 3 MB spread over one second, read right after it: 24,000 kbps.
        {"a steady second", {{0, 750'000}, {250, 750'000}, {500, 750'000}, {750, 750'000}}, 1000, 24'000},
        {"the bucket being filled is not counted yet", {{0, 1'000'000}, {1000, 5'000'000}}, 1100, 8'000},
        {"a second later it is", {{0, 1'000'000}, {1000, 5'000'000}}, 1250, 40'000},
        {"bytes older than a second are gone", {{0, 1'000'000}}, 1250, 0},
        {"a ring's turn later a bucket starts again", {{0, 1'000'000}, {1250, 125'000}}, 1500, 1'000},
        {"a silence empties the meter", {{0, 1'000'000}}, 60'000, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SendRateMeter meter;
        for (const auto& sent : test.sent) meter.add(sent.bytes, at(sent.ms));
        EXPECT_EQ(meter.kbps(at(test.readMs)), test.kbps);
    }
}

}  // namespace
}  // namespace orvane
