#include "host/capture/VirtualDisplaySpec.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger displayWaitLog{"ROT-VD"};

constexpr int exactTolerancePoints = 8;
constexpr double minReadingWidth = 300;
constexpr double minReadingHeight = 240;
constexpr int orientationFallbackFromReading = 17;
constexpr int maxReadings = 24;
constexpr auto pollInterval = std::chrono::milliseconds(12);

int64_t roundedSide(int64_t side, bool hiDPI) {
    if (hiDPI) return std::max<int64_t>((side + 2) & ~int64_t{3}, VirtualDisplayConfiguration::minHiDPISide);
    return std::max<int64_t>(side & ~int64_t{1}, VirtualDisplayConfiguration::minSide);
}

}  // namespace

VirtualDisplaySpec virtualDisplaySpec(int64_t width, int64_t height, double scaleFactor, double refreshRate) {
    const double scale = std::isfinite(scaleFactor) ? std::clamp(scaleFactor, 1.0, 4.0) : 2.0;
    const double rate = std::isfinite(refreshRate) ? std::clamp(refreshRate, 24.0, 120.0) : 60.0;
    const bool hiDPI = scale >= 1.5;
    const int64_t w = roundedSide(std::clamp<int64_t>(width, 320, 7680), hiDPI);
    const int64_t h = roundedSide(std::clamp<int64_t>(height, 240, 4320), hiDPI);
    return {.configuration =
                VirtualDisplayConfiguration(w, h, hiDPI ? 2.0 : 1.0, rate >= 90 ? 120.0 : 60.0, "Orvane Retina"),
            .pixelWidth = w,
            .pixelHeight = h};
}

DisplayBoundsReader windowServerDisplayBounds(std::shared_ptr<const WindowServer> windowServer) {
    return [windowServer = std::move(windowServer)](uint32_t displayID) -> std::optional<DisplayRect> {
        const auto bounds = windowServer->displayBounds(displayID);
        if (!bounds) return std::nullopt;
        return DisplayRect{bounds->x, bounds->y, bounds->width, bounds->height};
    };
}

DisplayRect waitForDisplayBounds(JobContext& job, const DisplayBoundsReader& readBounds, uint32_t displayID,
                                 int64_t width, int64_t height) {
    const Clock& clock = job.runtime().clock();
    const double start = clock.uptimeSeconds();
    const auto wantW = static_cast<double>(width);
    const auto wantH = static_cast<double>(height);
    const auto read = [&] { return readBounds(displayID).value_or(DisplayRect{}); };
    const auto elapsedMs = [&] { return static_cast<long long>(std::llround((clock.uptimeSeconds() - start) * 1000)); };
    const auto tooSmall = [](const DisplayRect& r) { return r.width < minReadingWidth || r.height < minReadingHeight; };
    const auto exact = [&](const DisplayRect& r) {
        return !tooSmall(r) && std::abs(r.width - wantW) <= exactTolerancePoints &&
               std::abs(r.height - wantH) <= exactTolerancePoints;
    };
    const auto rightOrientation = [&](const DisplayRect& r) {
        if (width == height) return true;
        return width < height ? r.height > r.width : r.width > r.height;
    };
    DisplayRect reading = read();
    for (int n = 1;; ++n) {
        if (exact(reading)) {
            displayWaitLog.debug("[ROT-VD] waitForDisplayBounds exact after {} attempts ({}ms) -> {:.0f}x{:.0f}", n,
                                 elapsedMs(), reading.width, reading.height);
            return reading;
        }
        if (n >= orientationFallbackFromReading && !tooSmall(reading) && rightOrientation(reading)) {
            displayWaitLog.debug(
                "[ROT-VD] waitForDisplayBounds orientation-fallback after {} attempts ({}ms) -> {:.0f}x{:.0f} "
                "(want {:.0f}x{:.0f})",
                n, elapsedMs(), reading.width, reading.height, wantW, wantH);
            return reading;
        }
        if (n == maxReadings) {
            displayWaitLog.warning("[ROT-VD] waitForDisplayBounds TIMEOUT ({}ms) -> {:.0f}x{:.0f} (want {:.0f}x{:.0f})",
                                   elapsedMs(), reading.width, reading.height, wantW, wantH);
            return reading;
        }
        // A sleep cut short (the runtime stopping) still goes on: the loop is
        // bounded by its reading count.
        (void)job.sleep(pollInterval);
        reading = read();
    }
}

}  // namespace orvane
