#include "host/capture/CaptureTargetResolver.h"

#include <gtest/gtest.h>

#include "support/CaptureTestBed.h"

namespace orvane {
namespace capture_target_resolver_test {
namespace {

using namespace std::chrono_literals;
using test::CaptureTestBed;
using test::Latch;
using test::sceneDisplay;

// Display 1: the main display, landscape. Display 5: a portrait virtual
// display. Display 7: a 2x display on the right with a window on it.
DesktopScene resolverScene() {
    DesktopScene scene{.hostPid = 1};
    scene.displays = {sceneDisplay(1, {0, 0, 1440, 900}, 1440, 900, 60, true),
                      sceneDisplay(5, {-1080, 0, 1080, 1920}, 1080, 1920),
                      sceneDisplay(7, {1440, 0, 2000, 1200}, 4000, 2400)};
    scene.apps = {{.pid = 1, .bundleID = "com.vardel.orvane.mac", .name = "Orvane"},
                  {.pid = 9, .bundleID = "com.apple.Notes", .name = "Notes"}};
    scene.windows = {{.number = 90, .ownerPid = 9, .bounds = {1500, 100, 800, 600}, .title = "Notes"},
                     {.number = 91, .ownerPid = 9, .bounds = {10, 10, 20, 20}, .title = "Tiny"}};
    return scene;
}

StreamConfig config(CaptureMode mode, std::optional<uint32_t> displayID = std::nullopt,
                    std::optional<uint32_t> windowID = std::nullopt, int64_t width = 1920, int64_t height = 1080) {
    return {.mode = mode, .width = width, .height = height, .displayID = displayID, .windowID = windowID};
}

class CaptureTargetResolverTest : public ::testing::Test {
  protected:
    std::shared_ptr<Latch<CaptureTargetResolver::Result>> resolve(const StreamConfig& settings,
                                                                  std::optional<Rect> sourceRect = std::nullopt) {
        auto latch = std::make_shared<Latch<CaptureTargetResolver::Result>>();
        resolver->resolveContent(settings, sourceRect, latch->sink());
        return latch;
    }

    CaptureTestBed bed{resolverScene()};
    std::shared_ptr<CaptureTargetResolver> resolver = CaptureTargetResolver::create(
        bed.capture, bed.desktop.windowServer, bed.runtime.makeQueue("com.vardel.orvane.capture.control"));
};

TEST_F(CaptureTargetResolverTest, ADisplayListedAtOnceIsCapturedWithItsPixelSize) {
    auto latch = resolve(config(CaptureMode::virtualDisplay, 7));
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(latch->value && latch->value->has_value());
    const auto& target = **latch->value;
    EXPECT_EQ(target.bounds, (CaptureTargetBounds{.mode = CaptureMode::virtualDisplay,
                                                  .displayID = 7,
                                                  .globalFrame = {1440, 0, 2000, 1200},
                                                  .pixelWidth = 4000,
                                                  .pixelHeight = 2400}));
    EXPECT_EQ(std::get<DisplayContentFilter>(target.filter).display.displayID, 7u);
    EXPECT_EQ(bed.capture->contentQueryCount(), 1);
}

TEST_F(CaptureTargetResolverTest, MirroredDisplayTakesTheOtherOrientationPrimaryOnTheNinthQuery) {
    // Display 5 mirrors display 1, so only display 1 is listed; it is landscape,
    // the client portrait.
    bed.model().setMirror(5, 1);
    auto latch = resolve(config(CaptureMode::virtualMirror, 5, std::nullopt, 1080, 1920));
    bed.runtime.advance(739ms);
    EXPECT_FALSE(latch->value.has_value());
    EXPECT_EQ(bed.capture->contentQueryCount(), 8);
    bed.runtime.advance(1ms);  // 4 × 75 ms + 4 × 110 ms
    ASSERT_TRUE(latch->value && latch->value->has_value());
    EXPECT_EQ((*latch->value)->bounds.displayID, 1u);
    EXPECT_EQ(bed.capture->contentQueryCount(), 9);
}

TEST_F(CaptureTargetResolverTest, SameOrientationPrimaryIsTakenAtOnce) {
    bed.model().setMirror(5, 1);
    auto latch = resolve(config(CaptureMode::virtualMirror, 5));
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(latch->value && latch->value->has_value());
    EXPECT_EQ((*latch->value)->bounds.displayID, 1u);
}

TEST_F(CaptureTargetResolverTest, MirroredDisplayWithoutPrimaryFallsBackToTheMainDisplayOnTheTenthQuery) {
    bed.capture->hooks().hideDisplay(5, -1);
    auto latch = resolve(config(CaptureMode::virtualMirror, 5, std::nullopt, 1080, 1920));
    bed.runtime.advance(849ms);
    EXPECT_FALSE(latch->value.has_value());
    bed.runtime.advance(1ms);
    ASSERT_TRUE(latch->value && latch->value->has_value());
    EXPECT_EQ((*latch->value)->bounds.displayID, 1u);
    EXPECT_EQ((*latch->value)->bounds.mode, CaptureMode::virtualMirror);
}

TEST_F(CaptureTargetResolverTest, MissingDisplaysGiveUpAfterTheirQueries) {
    auto trackpad = resolve(config(CaptureMode::trackpadOnly, 42));
    bed.runtime.advance(74ms);
    EXPECT_FALSE(trackpad->value.has_value());
    bed.runtime.advance(1ms);
    ASSERT_TRUE(trackpad->value.has_value());
    EXPECT_EQ(trackpad->value->error(), CaptureEngineError(ScreenCaptureError::displayNotFound(42)));
    EXPECT_EQ(bed.capture->contentQueryCount(), 2);

    auto stage = resolve(config(CaptureMode::appStage, 42));
    bed.runtime.advance(10s);
    EXPECT_EQ(stage->value->error(), CaptureEngineError(ScreenCaptureError::displayNotFound(42)));
    EXPECT_EQ(bed.capture->contentQueryCount(), 12);
}

TEST_F(CaptureTargetResolverTest, PhysicalDisplayWithoutIdTakesTheFirstListed) {
    bed.capture->hooks().hideDisplay(1, -1);
    auto latch = resolve(config(CaptureMode::physicalDisplay));
    bed.runtime.runUntilIdle();
    ASSERT_TRUE(latch->value && latch->value->has_value());
    EXPECT_EQ((*latch->value)->bounds.displayID, 5u);
    EXPECT_EQ((*latch->value)->bounds.pixelWidth, 1080);  // portrait stays portrait
    EXPECT_EQ((*latch->value)->bounds.pixelHeight, 1920);
}

TEST_F(CaptureTargetResolverTest, ContentQueryErrorsPassUnchanged) {
    bed.capture->hooks().failNextContentQuery({CaptureStreamError::userDeclined, "declined"});
    auto latch = resolve(config(CaptureMode::virtualDisplay, 7));
    bed.runtime.runUntilIdle();
    EXPECT_EQ(latch->value->error(),
              CaptureEngineError(CaptureStreamError{CaptureStreamError::userDeclined, "declined"}));
}

TEST_F(CaptureTargetResolverTest, SingleWindowIsSizedByItsDisplayAndSettlesWhenTheServerDisagrees) {
    struct Case {
        double grow;
        int queries;
    };
    for (const auto& c : {Case{4, 1}, Case{5, 2}}) {
        SCOPED_TRACE(c.grow);
        bed.model().moveWindow(90, {1500, 100, 800, 600});
        const int before = bed.capture->contentQueryCount();
        auto latch = resolve(config(CaptureMode::singleWindow, std::nullopt, 90));
        // The content was taken; the window grows before the answer is read.
        bed.model().moveWindow(90, {1500, 100, 800 + c.grow, 600});
        bed.runtime.advance(50ms);
        ASSERT_TRUE(latch->value && latch->value->has_value());
        EXPECT_EQ(bed.capture->contentQueryCount() - before, c.queries);
        const auto& bounds = (*latch->value)->bounds;
        EXPECT_EQ(bounds.windowID, 90u);
        EXPECT_FALSE(bounds.displayID.has_value());
        EXPECT_EQ(bounds.globalFrame.width, c.queries == 1 ? 800 : 805);
        EXPECT_EQ(bounds.pixelWidth, c.queries == 1 ? 1600 : 1610);  // the 2x display
        EXPECT_EQ(std::get<WindowContentFilter>((*latch->value)->filter).window.windowID, 90u);
    }
}

TEST_F(CaptureTargetResolverTest, WindowKindsWithoutOrWithAMissingWindow) {
    auto noID = resolve(config(CaptureMode::singleWindow));
    auto missing = resolve(config(CaptureMode::singleWindow, std::nullopt, 404));
    bed.runtime.runUntilIdle();
    EXPECT_EQ(noID->value->error(), CaptureEngineError(ScreenCaptureError::windowNotFound(0)));
    EXPECT_EQ(missing->value->error(), CaptureEngineError(ScreenCaptureError::windowNotFound(404)));
    EXPECT_EQ(bed.capture->contentQueryCount(), 1);  // no retry for a single window
}

TEST_F(CaptureTargetResolverTest, SeatWindowIsSoughtEightTimesNinetyMillisecondsApart) {
    bed.capture->hooks().hideWindow(90, 7);
    auto found = resolve(config(CaptureMode::isolatedSeat, std::nullopt, 90, 5000, 300));
    bed.runtime.advance(630ms);
    ASSERT_TRUE(found->value && found->value->has_value());
    EXPECT_EQ((*found->value)->bounds, (CaptureTargetBounds{.mode = CaptureMode::isolatedSeat,
                                                            .windowID = 90,
                                                            .globalFrame = {1500, 100, 800, 600},
                                                            .pixelWidth = 3840,
                                                            .pixelHeight = 480}));

    bed.capture->hooks().hideWindow(90, 8);
    auto lost = resolve(config(CaptureMode::isolatedSeat, std::nullopt, 90));
    bed.runtime.advance(629ms);
    EXPECT_FALSE(lost->value.has_value());
    bed.runtime.advance(1ms);
    EXPECT_EQ(lost->value->error(), CaptureEngineError(ScreenCaptureError::windowNotFound(90)));
}

TEST_F(CaptureTargetResolverTest, QuickBoundsDecideWithoutAQueryOrGiveNone) {
    auto quick = resolver->quickDisplayBounds(config(CaptureMode::virtualDisplay, 7), std::nullopt);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->pixelWidth, 4000);
    EXPECT_FALSE(resolver->quickDisplayBounds(config(CaptureMode::virtualDisplay, 5), std::nullopt).has_value());
    EXPECT_TRUE(resolver->quickDisplayBounds(config(CaptureMode::virtualDisplay, 5), Rect{0, 0, 500, 500}).has_value());
    EXPECT_TRUE(
        resolver->quickDisplayBounds(config(CaptureMode::virtualDisplay, 5, std::nullopt, 1000, 1000), std::nullopt));
    EXPECT_TRUE(resolver->quickDisplayBounds(config(CaptureMode::physicalDisplay, 5), std::nullopt).has_value());
    EXPECT_FALSE(resolver->quickDisplayBounds(config(CaptureMode::singleWindow, 7, 90), std::nullopt).has_value());
    EXPECT_FALSE(resolver->quickDisplayBounds(config(CaptureMode::virtualDisplay, 42), std::nullopt).has_value());
    auto stage = resolver->quickDisplayBounds(config(CaptureMode::appStage, std::nullopt, 90), std::nullopt);
    ASSERT_TRUE(stage.has_value());
    EXPECT_EQ(stage->displayID, 1u);
    EXPECT_EQ(stage->windowID, 90u);
    EXPECT_EQ(bed.capture->contentQueryCount(), 0);
}

TEST_F(CaptureTargetResolverTest, BackingScaleOfTheDisplayUnderTheCentre) {
    EXPECT_EQ(resolver->backingScale({1500, 100, 800, 600}), 2);
    EXPECT_EQ(resolver->backingScale({0, 0, 100, 100}), 1);
    EXPECT_EQ(resolver->backingScale({-5000, -5000, 10, 10}), 2);  // under none
}

}  // namespace
}  // namespace capture_target_resolver_test
}  // namespace orvane
