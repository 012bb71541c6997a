#include "host/capture/VirtualDisplayModeRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane {

namespace {

using Rules = VirtualDisplayModeRules;

enum class Orientation : uint8_t { landscape, portrait, square };

Orientation orientationOf(int64_t width, int64_t height) {
    if (height < width) return Orientation::landscape;
    if (width < height) return Orientation::portrait;
    return Orientation::square;
}

bool within(int64_t a, int64_t b, int64_t slack) { return std::llabs(a - b) <= slack; }

bool pixelsMatch(const DisplayMode& mode, const VirtualDisplayConfiguration& config) {
    return within(mode.pixelWidth, config.pixelWidth(), Rules::exactPixelSlack) &&
           within(mode.pixelHeight, config.pixelHeight(), Rules::exactPixelSlack);
}

bool pointsMatch(const DisplayMode& mode, const VirtualDisplayConfiguration& config, int64_t slack) {
    return within(mode.width, config.logicalWidth(), slack) && within(mode.height, config.logicalHeight(), slack);
}

// A HiDPI request wants exactly two pixels per point each way.
bool twofoldHolds(const DisplayMode& mode, const VirtualDisplayConfiguration& config) {
    return !config.isHiDPI() || (mode.pixelWidth == 2 * mode.width && mode.pixelHeight == 2 * mode.height);
}

bool rateMatches(double rateHz, double wantedHz) { return std::fabs(rateHz - wantedHz) < Rules::rateSlackHz; }

}  // namespace

bool VirtualDisplayModeRules::matchesExactly(const DisplayMode& mode, const VirtualDisplayConfiguration& config) {
    return pixelsMatch(mode, config) && pointsMatch(mode, config, exactPointSlack) && twofoldHolds(mode, config) &&
           rateMatches(mode.refreshRateHz, config.refreshRate());
}

bool VirtualDisplayModeRules::matchesLoosely(const DisplayMode& mode, const VirtualDisplayConfiguration& config) {
    const bool modeLandscape = orientationOf(mode.width, mode.height) == Orientation::landscape;
    const bool wantLandscape = orientationOf(config.logicalWidth(), config.logicalHeight()) == Orientation::landscape;
    return modeLandscape == wantLandscape && pointsMatch(mode, config, loosePointSlack) && twofoldHolds(mode, config);
}

bool VirtualDisplayModeRules::matchesLooselyWithRefresh(const DisplayMode& mode,
                                                        const VirtualDisplayConfiguration& config) {
    const auto want = orientationOf(config.logicalWidth(), config.logicalHeight());
    if (want != Orientation::square && orientationOf(mode.width, mode.height) != want) return false;
    return pointsMatch(mode, config, loosePointSlack) && twofoldHolds(mode, config) &&
           rateMatches(mode.refreshRateHz, config.refreshRate());
}

ModeScore VirtualDisplayModeRules::score(const DisplayMode& mode, const VirtualDisplayConfiguration& config) {
    const bool pixels = pixelsMatch(mode, config);
    const bool points = pointsMatch(mode, config, exactPointSlack);
    const bool twofold = twofoldHolds(mode, config);
    const bool rate = rateMatches(mode.refreshRateHz, config.refreshRate());
    int total = (pixels ? 1000 : 0) + (points ? 500 : 0) + (twofold ? 250 : 0);
    if (rate) {
        total += 120;
    } else if (mode.refreshRateHz >= acceptableRateHz) {
        total += 40;
    }
    return {.mode = mode, .score = total, .isExact = pixels && points && twofold, .refreshMatches = rate};
}

std::optional<ModeScore> VirtualDisplayModeRules::best(std::span<const DisplayMode> modes,
                                                       const VirtualDisplayConfiguration& config) {
    std::optional<ModeScore> best;
    for (const auto& mode : modes) {
        auto scored = score(mode, config);
        if (!best || scored.score > best->score) best = scored;
    }
    return best;
}

std::optional<DisplayMode> VirtualDisplayModeRules::closestExactMode(std::span<const DisplayMode> modes,
                                                                     const VirtualDisplayConfiguration& config) {
    std::optional<DisplayMode> closest;
    for (const auto& mode : modes) {
        if (!matchesExactly(mode, config)) continue;
        const double distance = std::fabs(mode.refreshRateHz - config.refreshRate());
        if (!closest || distance < std::fabs(closest->refreshRateHz - config.refreshRate())) closest = mode;
    }
    return closest;
}

std::vector<VirtualDisplayMode> VirtualDisplayModeRules::offeredModes(int64_t pixelWidth, int64_t pixelHeight,
                                                                      double scaleFactor, double refreshRate) {
    const bool hiDPI = scaleFactor >= 1.5;
    auto points = [hiDPI](int64_t pixels) -> uint32_t {
        if (!hiDPI) return static_cast<uint32_t>(pixels);
        return static_cast<uint32_t>(pixels < 720 ? 360 : pixels / 2);
    };
    const uint32_t width = points(pixelWidth), height = points(pixelHeight);

    const double preferred = refreshRate >= 90 ? 120 : 60;
    const double other = refreshRate >= 90 ? 60 : 120;
    std::vector<double> rates;
    if (!rateMatches(refreshRate, preferred)) rates.push_back(refreshRate);
    rates.push_back(preferred);
    rates.push_back(other);

    std::vector<VirtualDisplayMode> modes;
    for (double rate : rates) modes.push_back({width, height, rate});
    if (width != height) {
        for (double rate : rates) modes.push_back({height, width, rate});
    }
    return modes;
}

VirtualDisplayModeRules::DescriptorGeometry VirtualDisplayModeRules::descriptorGeometry(
    const VirtualDisplayConfiguration& config) {
    const int64_t larger = std::max(config.pixelWidth(), config.pixelHeight());
    const int64_t smaller = std::min(config.pixelWidth(), config.pixelHeight());
    const double pixelsPerInch = config.isHiDPI() ? 226 : 113;
    return {.maxPixels = static_cast<uint32_t>(std::max<int64_t>(3840, larger)),
            .sizeMillimeters = std::max(120.0, static_cast<double>(smaller) / pixelsPerInch * 25.4)};
}

std::optional<uint32_t> VirtualDisplayModeRules::rotationBetween(const VirtualDisplayConfiguration& canvas,
                                                                 const VirtualDisplayConfiguration& request) {
    if (canvas.isHiDPI() != request.isHiDPI() || !rateMatches(canvas.refreshRate(), request.refreshRate()) ||
        canvas.pixelWidth() == canvas.pixelHeight()) {
        return std::nullopt;
    }
    if (request.pixelWidth() == canvas.pixelWidth() && request.pixelHeight() == canvas.pixelHeight()) return 0;
    if (request.pixelWidth() == canvas.pixelHeight() && request.pixelHeight() == canvas.pixelWidth()) return 90;
    return std::nullopt;
}

bool VirtualDisplayModeRules::boundsShowRotation(const Rect& bounds, const VirtualDisplayConfiguration& request) {
    if (!(bounds.width >= 300 && bounds.height >= 240)) return false;
    const auto wantWidth = static_cast<double>(request.logicalWidth());
    const auto wantHeight = static_cast<double>(request.logicalHeight());
    const bool landscapeExpected = wantHeight < wantWidth;
    const bool wider = bounds.width > bounds.height;
    if (landscapeExpected == wider) return true;
    return std::fabs(bounds.width - wantWidth) <= 8 && std::fabs(bounds.height - wantHeight) <= 8;
}

bool VirtualDisplayModeRules::dockListLiesOnDisplay(const Rect& list, const Rect& display) {
    constexpr double slack = 12;
    if (list.width >= list.height) {
        return list.x >= display.x - slack && list.maxX() <= display.maxX() + slack && list.y >= display.y - slack &&
               list.y <= display.maxY() + slack;
    }
    return list.y >= display.y - slack && list.maxY() <= display.maxY() + slack && list.maxX() >= display.x - slack &&
           list.x <= display.maxX() + slack;
}

}  // namespace orvane
