#include "host/capture/VirtualDisplayConfiguration.h"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

int64_t normalisedSide(int64_t pixels, bool hiDPI) {
    const int64_t capped = std::min(pixels, VirtualDisplayConfiguration::maxSide);
    // HiDPI: the nearest multiple of 4, halves up, so both halves are whole points.
    const int64_t rounded = hiDPI ? (capped + 2) & ~int64_t{3} : capped & ~int64_t{1};
    return std::max(rounded, hiDPI ? VirtualDisplayConfiguration::minHiDPISide : VirtualDisplayConfiguration::minSide);
}

}  // namespace

VirtualDisplayConfiguration::VirtualDisplayConfiguration(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor,
                                                         double refreshRate, std::string name)
    : pixelWidth_(normalisedSide(pixelWidth, scaleFactor >= 1.5)),
      pixelHeight_(normalisedSide(pixelHeight, scaleFactor >= 1.5)),
      scaleFactor_(scaleFactor >= 1.5 ? 2.0 : 1.0),
      refreshRate_(refreshRate >= 90 ? 120.0 : 60.0),
      name_(std::move(name)) {}

int64_t VirtualDisplayConfiguration::logicalSide(int64_t pixels) const {
    if (!isHiDPI()) return pixels;
    return pixels < minHiDPISide ? minHiDPISide / 2 : pixels / 2;
}

}  // namespace orvane
