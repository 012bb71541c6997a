#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/capture/VirtualDisplayManager.h"
#include "support/VirtualDisplayTestBed.h"

namespace orvane {
namespace virtual_display_manager_rotation_test {
namespace {

using namespace std::chrono_literals;
using test::request;
using test::VirtualDisplayTestBed;
using Lines = std::vector<std::string>;

constexpr uint32_t virtualID = 3;
const auto canvas = request(2420, 1668, 2, 60);
const auto portrait = request(1668, 2420, 2, 60);

// A display made for 2420 × 1668 at 2× and 60 Hz, traces and records since then cleared.
struct CanvasBed : VirtualDisplayTestBed {
    explicit CanvasBed(VirtualDisplayBehaviour behaviour = {}) {
        acquire(canvas);
        desktop.model->setVirtualDisplayBehaviour(behaviour);
        traces.clear();
        mark = recordMark();
    }
    bool rotate(const VirtualDisplayConfiguration& config) {
        return run([&] { return manager->rotateInPlace(config); });
    }
    size_t mark = 0;
};

TEST(VirtualDisplayManagerRotationTest, ATurnedCanvasIsServedInPlaceUntilItIsTurned) {
    CanvasBed bed({.boundsDelay = 100ms});
    EXPECT_TRUE(bed.manager->canSwitchModeInPlace(portrait));
    EXPECT_EQ(bed.traces, (Lines{"  probe rotate deg=90 cur=0 canvas=2420x1668@60 want=1668x2420@60"}));

    EXPECT_TRUE(bed.rotate(portrait));
    // The bounds follow 100 ms after the offer; the check 8 ms later sees them.
    EXPECT_EQ(bed.traces, (Lines{"  probe rotate deg=90 cur=0 canvas=2420x1668@60 want=1668x2420@60",
                                 "  stage rotation=90 applied=true +0ms", "  stage rotation-bounds 834x1210 +104ms"}));
    EXPECT_EQ(bed.recordLines(bed.mark), (Lines{"0 offered 3 rotation=90 accepted"}));
    EXPECT_EQ(bed.manager->currentConfiguration(), portrait);

    // Turned, the probe goes on to the modes: the display lists the portrait one.
    bed.traces.clear();
    EXPECT_TRUE(bed.manager->canSwitchModeInPlace(portrait));
    EXPECT_EQ(bed.traces, (Lines{"  probe rotate deg=90 cur=90 canvas=2420x1668@60 want=1668x2420@60"}));
    // And back: the canvas itself needs rotation 0.
    EXPECT_TRUE(bed.manager->canSwitchModeInPlace(canvas));
    EXPECT_TRUE(bed.rotate(canvas));
    EXPECT_EQ(bed.traces.back(), "  stage rotation-bounds 1210x834 +104ms");
}

TEST(VirtualDisplayManagerRotationTest, AnIgnoredOfferIsMadeAgainBeforeCheck25) {
    CanvasBed bed({.boundsDelay = 30ms, .ignoredOffers = 1});
    EXPECT_TRUE(bed.rotate(portrait));
    // Check 25 comes at 24 × 8 = 192 ms; the bounds follow at 222 ms, seen at 224.
    EXPECT_EQ(bed.recordLines(bed.mark),
              (Lines{"0 offered 3 rotation=90 ignored", "192 offered 3 rotation=90 accepted"}));
    EXPECT_EQ(bed.traces, (Lines{"  stage rotation=90 applied=true +0ms", "  stage rotation-bounds 834x1210 +224ms"}));
}

TEST(VirtualDisplayManagerRotationTest, BoundsThatNeverFollowTimeOutAfter64Checks) {
    CanvasBed bed({.boundsDelay = 10s});
    EXPECT_FALSE(bed.rotate(portrait));
    EXPECT_EQ(bed.traces, (Lines{"  stage rotation=90 applied=true +0ms", "  stage rotation-timeout"}));
    EXPECT_EQ(bed.elapsedMs(), 63 * 8);
    EXPECT_EQ(bed.manager->currentConfiguration(), canvas);  // nothing recorded as turned
    EXPECT_TRUE(bed.manager->canSwitchModeInPlace(portrait));
}

TEST(VirtualDisplayManagerRotationTest, ARefusedOfferTurnsNothing) {
    CanvasBed bed;
    bed.desktop.model->failDisplayStep(DisplayStep::applySettings);
    EXPECT_FALSE(bed.rotate(portrait));
    EXPECT_EQ(bed.traces, (Lines{"  stage rotation=90 applied=false +0ms"}));
}

TEST(VirtualDisplayManagerRotationTest, ASquareCanvasIsNeverTurned) {
    VirtualDisplayTestBed bed;
    bed.acquire(request(1800, 1800, 2, 60));
    bed.traces.clear();
    EXPECT_FALSE(bed.run([&] { return bed.manager->rotateInPlace(request(1800, 1800, 2, 60)); }));
    EXPECT_EQ(bed.traces, (Lines{"  stage rotateInPlace: not-applicable"}));
    EXPECT_EQ(bed.manager->rotationNeeded(request(1800, 1800, 2, 60)), std::nullopt);
}

TEST(VirtualDisplayManagerRotationTest, AProbeThatSaysNoTracesTheModesUnlessTheRequestIsTooLarge) {
    CanvasBed bed;
    EXPECT_FALSE(bed.manager->canSwitchModeInPlace(request(1280, 720, 1, 60)));
    EXPECT_EQ(bed.traces,
              (Lines{"  probe rotate deg=nil cur=0 canvas=2420x1668@60 want=1280x720@60",
                     "modes want=1280x720px1280x720@60 got=[1210x834px2420x1668@60,1210x834px1210x834@60,"
                     "1210x834px2420x1668@120,1210x834px1210x834@120,834x1210px1668x2420@60,834x1210px834x1210@60,"
                     "834x1210px1668x2420@120,834x1210px834x1210@120]"}));

    bed.traces.clear();
    EXPECT_FALSE(bed.manager->canSwitchModeInPlace(request(5120, 2880, 2, 60)));
    EXPECT_EQ(bed.traces, (Lines{"  probe rotate deg=nil cur=0 canvas=2420x1668@60 want=5120x2880@60"}));

    // The canvas at 120 Hz is listed: no rebuild needed.
    EXPECT_TRUE(bed.manager->canSwitchModeInPlace(request(2420, 1668, 2, 120)));
}

TEST(VirtualDisplayManagerRotationTest, WithoutADisplayTheProbeSaysNoAndTheModesSayWhy) {
    VirtualDisplayTestBed bed;
    EXPECT_FALSE(bed.manager->canSwitchModeInPlace(request(1920, 1080, 1, 60)));
    bed.manager->traceAvailableModes(request(1920, 1080, 1, 60));
    EXPECT_EQ(bed.traces,
              (Lines{"  probe rotate deg=nil cur=0 canvas=nil want=1920x1080@60", "modes: no active display"}));
}

}  // namespace
}  // namespace virtual_display_manager_rotation_test
}  // namespace orvane
