#include "platform/x11/WheelClicks.h"

#include <algorithm>
#include <cmath>

namespace orvane {

std::array<WheelClicks::Clicks, 2> WheelClicks::add(double verticalPixels, double horizontalPixels) {
    constexpr uint8_t buttons[2][2] = {{4, 5}, {6, 7}};
    const double pixels[2] = {verticalPixels, horizontalPixels};
    std::array<Clicks, 2> result{};
    for (size_t axis = 0; axis < 2; ++axis) {
        const double total = remainder_[axis] + (std::isfinite(pixels[axis]) ? pixels[axis] : 0);
        const double clicks = std::trunc(total / pixelsPerClick_);
        remainder_[axis] = total - clicks * pixelsPerClick_;
        result[axis] = {.button = buttons[axis][clicks > 0 ? 0 : 1],
                        .count = static_cast<int>(std::min(std::fabs(clicks), static_cast<double>(maxClicks)))};
    }
    return result;
}

}  // namespace orvane
