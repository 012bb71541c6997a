#pragma once

#include <array>
#include <cstdint>

namespace orvane {

// Pixel scrolls summed per axis into clicks of X's wheel buttons, the
// remainder of each scroll kept for the next one. Positive is up (vertical)
// and left (horizontal), buttons 4 and 6; negative is 5 and 7. One owner.
class WheelClicks {
  public:
    struct Clicks {
        uint8_t button = 0;
        int count = 0;  // 0 … maxClicks
        friend bool operator==(const Clicks&, const Clicks&) = default;
    };
    // A flood of pixels turns into this many clicks at most, per axis.
    static constexpr int maxClicks = 100;

    explicit WheelClicks(double pixelsPerClick) : pixelsPerClick_(pixelsPerClick) {}

    // The clicks one scroll makes: vertical first, then horizontal.
    std::array<Clicks, 2> add(double verticalPixels, double horizontalPixels);

  private:
    const double pixelsPerClick_;
    std::array<double, 2> remainder_{};
};

}  // namespace orvane
