// Pixel scrolls into wheel clicks: remainders carry over, direction picks
// the button, floods are capped and nonsense adds nothing.

#include "platform/x11/WheelClicks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

TEST(WheelClicksTest, ScrollsAddUpToClicksOfTheirDirectionsButton) {
    using Clicks = WheelClicks::Clicks;
    struct Step {
        double vertical;
        double horizontal;
        Clicks up;
        Clicks side;
    };
    const Step steps[] = {
        {30, 0, {}, {}},            // 30 of 40 pixels: no click yet
        {30, -85, {4, 1}, {7, 2}},  // 60: one click up, 20 left over; 85 right: two
        {-100, 0, {5, 2}, {}},      // 20 − 100 = −80: two down
        {0, 1e9, {}, {6, 100}},     // a flood: 100 clicks at most
        {std::nan(""), std::numeric_limits<double>::infinity(), {}, {}},
    };
    WheelClicks wheel(40);
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.vertical << ", " << step.horizontal);
        auto clicks = wheel.add(step.vertical, step.horizontal);
        for (auto& axis : clicks) {
            if (axis.count == 0) axis = {};  // no click: the button says nothing
        }
        EXPECT_EQ(clicks[0], step.up);
        EXPECT_EQ(clicks[1], step.side);
    }
}

}  // namespace
}  // namespace orvane
