#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The request for the host's virtual display, normalised to what the display
// can be: each side capped at 16384 pixels, a high-density (HiDPI) display
// rounded to a multiple of 4 pixels (whole points, halves up) and at least 720
// pixels, any other display rounded down to even and at least 360; scale 2
// from 1.5 up, else 1; 120 Hz from 90 Hz up, else 60 Hz.
//
//   1001 × 700 at 2.0 and 100 Hz → 1000 × 720 at 2 and 120 Hz (500 × 360 points)
//   1921 × 1081 at 1.0 and 75 Hz → 1920 × 1080 at 1 and 60 Hz
//   20000 × 300 at 1.0           → 16384 × 360
//
// The only way to make one is the normalising constructor, so a configuration
// in hand is always one the display can take.
class VirtualDisplayConfiguration {
  public:
    static constexpr int64_t maxSide = 16384;
    static constexpr int64_t minHiDPISide = 720;
    static constexpr int64_t minSide = 360;

    VirtualDisplayConfiguration(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor, double refreshRate,
                                std::string name);

    int64_t pixelWidth() const { return pixelWidth_; }
    int64_t pixelHeight() const { return pixelHeight_; }
    double scaleFactor() const { return scaleFactor_; }  // 1 or 2
    double refreshRate() const { return refreshRate_; }  // Hz: 60 or 120
    const std::string& name() const { return name_; }

    bool isHiDPI() const { return scaleFactor_ >= 1.5; }
    // The size in points: half the pixels on a HiDPI display (360 under 720
    // pixels), the pixels otherwise.
    int64_t logicalWidth() const { return logicalSide(pixelWidth_); }
    int64_t logicalHeight() const { return logicalSide(pixelHeight_); }

    friend bool operator==(const VirtualDisplayConfiguration&, const VirtualDisplayConfiguration&) = default;

  private:
    int64_t logicalSide(int64_t pixels) const;

    int64_t pixelWidth_;
    int64_t pixelHeight_;
    double scaleFactor_;
    double refreshRate_;
    std::string name_;
};

}  // namespace orvane
