#include "host/capture/VirtualDisplaySpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/common/Log.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(VirtualDisplaySpecTest, RequestsBecomeSizesTheDisplayCanHave) {
    struct Case {
        int64_t width, height;
        double scale, rate;
        int64_t wantW, wantH;
        double wantScale, wantRate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{2388, 1668, 2, 120, 2388, 1668, 2, 120}, Case{1179, 2556, 3, 60, 1180, 2556, 2, 60},
                          Case{1001, 601, 1, 75, 1000, 600, 1, 60}, Case{100, 100, 2, 60, 720, 720, 2, 60},
                          Case{1000, 1000, nan, nan, 1000, 1000, 2, 60}, Case{7681, 4321, 2, 60, 7680, 4320, 2, 60},
                          Case{7681, 4321, 1, 60, 7680, 4320, 1, 60}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " @" << c.scale);
        const auto spec = virtualDisplaySpec(c.width, c.height, c.scale, c.rate);
        EXPECT_EQ(spec.pixelWidth, c.wantW);
        EXPECT_EQ(spec.pixelHeight, c.wantH);
        EXPECT_EQ(spec.configuration.pixelWidth(), c.wantW);
        EXPECT_EQ(spec.configuration.pixelHeight(), c.wantH);
        EXPECT_EQ(spec.configuration.scaleFactor(), c.wantScale);
        EXPECT_EQ(spec.configuration.refreshRate(), c.wantRate);
        EXPECT_EQ(spec.configuration.name(), "Orvane Retina");
    }
}

TEST(VirtualDisplaySpecTest, TheBoundsWaitPollsOnVirtualTimeUntilExactOrientedOrOutOfReadings) {
    struct Case {
        const char* name;
        DisplayRect reported;
        int64_t wantW, wantH;
        int readings;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"exact", {0, 0, 1190, 830}, 1194, 834, 1, "waitForDisplayBounds exact after 1 attempts (0ms) -> 1190x830"},
        {"orientation",
         {0, 0, 900, 1300},
         834,
         1194,
         17,
         "waitForDisplayBounds orientation-fallback after 17 attempts (192ms) -> 900x1300 (want 834x1194)"},
        {"square",
         {0, 0, 300, 240},
         1000,
         1000,
         17,
         "waitForDisplayBounds orientation-fallback after 17 attempts (192ms) -> 300x240 (want 1000x1000)"},
        {"stuck", {0, 0, 1194, 834}, 834, 1194, 24, "waitForDisplayBounds TIMEOUT (276ms) -> 1194x834 (want 834x1194)"},
        {"vanished", {}, 834, 1194, 24, "waitForDisplayBounds TIMEOUT (276ms) -> 0x0 (want 834x1194)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        VirtualRuntime runtime;
        SerialAsyncExecutor executor(runtime, "jobs", nullptr);
        int readings = 0;
        std::optional<DisplayRect> result;
        const bool vanished = c.reported == DisplayRect{};
        executor.enqueue([&](JobContext& job) {
            result = waitForDisplayBounds(
                job,
                [&](uint32_t displayID) -> std::optional<DisplayRect> {
                    EXPECT_EQ(displayID, 5u);
                    ++readings;
                    if (vanished) return std::nullopt;
                    return c.reported;
                },
                5, c.wantW, c.wantH);
        });
        runtime.advance(1s);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.reported);
        EXPECT_EQ(readings, c.readings);
        EXPECT_EQ(capture->messages("ROT-VD"), std::vector<std::string>{c.line});
    }
}

}  // namespace
}  // namespace orvane
