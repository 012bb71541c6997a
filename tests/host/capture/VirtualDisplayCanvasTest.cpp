// The virtual display's canvas on its own: what fits and what a turn serves.

#include "host/capture/VirtualDisplayCanvas.h"

#include <gtest/gtest.h>

#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace {

using test::request;

TEST(VirtualDisplayCanvasTest, WithoutABuildNothingFitsOrTurns) {
    const VirtualDisplayCanvas canvas;
    EXPECT_FALSE(canvas.fits(request(1, 1)));
    EXPECT_EQ(canvas.rotationFor(request(1920, 1080)), std::nullopt);
    EXPECT_EQ(canvas.rotation(), 0u);
}

TEST(VirtualDisplayCanvasTest, ABuiltCanvasServesWhatFitsAndItsTurnUntilCleared) {
    VirtualDisplayCanvas canvas;
    canvas.built(request(1920, 1080), 3840);
    struct Case {
        int64_t width, height;
        bool fits;
        std::optional<uint32_t> rotation;
    };
    for (const auto& c : {Case{1920, 1080, true, 0}, Case{1080, 1920, true, 90}, Case{3840, 3840, true, std::nullopt},
                          Case{4000, 1080, false, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(canvas.fits(request(c.width, c.height)), c.fits);
        EXPECT_EQ(canvas.rotationFor(request(c.width, c.height)), c.rotation);
    }
    canvas.rotated(90);
    EXPECT_EQ(canvas.rotation(), 90u);
    EXPECT_EQ(canvas.configuration(), request(1920, 1080)) << "a turn keeps the canvas it turns";
    canvas.built(request(1280, 720), 2560);
    EXPECT_EQ(canvas.rotation(), 0u) << "a new build shows no turn";
    canvas.clear();
    EXPECT_EQ(canvas.configuration(), std::nullopt);
    EXPECT_FALSE(canvas.fits(request(1, 1)));
}

}  // namespace
}  // namespace orvane
