#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/input/support/GoldenInputSession.h"
#include "tests/host/input/support/InputTestDesktop.h"

namespace orvane::testing {
namespace {

TEST(InputInjectorTest, ClientEventsBecomeTheseEvents) {
    InjectorBed bed;
    bed.injector->updateCaptureTarget(CaptureMode::virtualDisplay, goldenCaptureBounds, std::nullopt);
    const bool print = std::getenv("ORVANE_PRINT_GOLDEN") != nullptr;
    for (const auto& step : goldenInputSession()) {
        SCOPED_TRACE(step.what);
        bed.advanceMs(step.afterMs);
        bed.send(step.event);
        const auto posted = bed.poster->take();
        if (print) {
            std::printf("-- %s\n", step.what);
            for (const auto& line : posted) std::printf("             \"%s\",\n", line.c_str());
            continue;
        }
        EXPECT_EQ(posted, step.posted);
    }
    const auto clicks = bed.takeClicks();
    if (print) {
        for (const auto& line : clicks) std::printf("click: \"%s\",\n", line.c_str());
    }
    EXPECT_EQ(clicks, goldenCompletedInteractions());
    // The text went to the field of the app the clicks brought forward.
    const auto notes = bed.desktop.model->app(300);
    ASSERT_TRUE(notes);
    EXPECT_EQ(std::get<std::string>(notes->focusPath.back().attributes.at(0).second), goldenTypedText);
    const auto state = bed.injector->debugState();
    EXPECT_TRUE(state.pressedButtons.empty());
    EXPECT_TRUE(state.pressedKeys.empty());
}

}  // namespace
}  // namespace orvane::testing
