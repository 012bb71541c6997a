#include "host/capture/CaptureGeometry.h"

#include <algorithm>
#include <cmath>

namespace orvane {

int64_t CaptureGeometry::even(double x) {
    // Far beyond any pixel size; keeps the conversion defined for any input.
    constexpr double limit = 1e15;
    if (!std::isfinite(x)) return 0;
    const auto rounded = static_cast<int64_t>(std::round(std::clamp(x, -limit, limit)));
    return rounded & ~int64_t{1};
}

double CaptureGeometry::resolutionScale(double requested) {
    if (!(requested >= 0.5)) return 0.5;  // NaN too
    return std::min(requested, 1.0);
}

PixelSize CaptureGeometry::scaled(PixelSize base, double scale) {
    const double r = resolutionScale(scale);
    return {std::max(minPixelWidth, even(static_cast<double>(base.width) * r)),
            std::max(minPixelHeight, even(static_cast<double>(base.height) * r))};
}

PixelSize CaptureGeometry::orientedLike(PixelSize pixels, const Rect& frame) {
    const bool frameLandscape = frame.height < frame.width;
    if (frameLandscape != pixels.isLandscape()) std::swap(pixels.width, pixels.height);
    return pixels;
}

DisplayCaptureGeometry CaptureGeometry::displayCaptureGeometry(const DisplayInput& input) {
    const auto& config = input.config;
    const Rect& display = input.displayFrame;
    const bool isVirtual = isVirtualDisplayKind(config.mode);
    DisplayCaptureGeometry result{.globalFrame = display};
    PixelSize base;
    if (isVirtual && input.honoursSourceRect && input.sourceRect && input.sourceRect->width >= minSourceWidth &&
        input.sourceRect->height >= minSourceHeight) {
        const Rect& source = *input.sourceRect;
        const double width = std::min(source.width, std::max(minSourceWidth, display.width - source.x));
        const double height = std::min(source.height, std::max(minSourceHeight, display.height - source.y));
        result.globalFrame = {display.x + source.x, display.y + source.y, width, height};
        const double s =
            display.width > 0 && static_cast<double>(input.pixels.width) / display.width >= 1.5 ? 2.0 : 1.0;
        base = {std::max(minPixelWidth, even(width * s)), std::max(minPixelHeight, even(height * s))};
    } else if (isVirtual) {
        const int64_t w = input.pixels.width < 1 ? config.width : input.pixels.width;
        const int64_t h = input.pixels.height < 1 ? config.height : input.pixels.height;
        base = {std::max(minPixelWidth, w & ~int64_t{1}), std::max(minPixelHeight, h & ~int64_t{1})};
    } else {
        const int64_t cap = std::max({physicalCap, config.width, config.height});
        const int64_t longest = std::max(input.pixels.width, input.pixels.height);
        const double f = longest > cap ? static_cast<double>(cap) / static_cast<double>(longest) : 1.0;
        base = {std::max(minPhysicalWidth, even(static_cast<double>(input.pixels.width) * f)),
                std::max(minPhysicalHeight, even(static_cast<double>(input.pixels.height) * f))};
    }
    result.pixels = scaled(base, config.resolutionScale);
    return result;
}

PixelSize CaptureGeometry::isolatedSeatSize(const StreamConfig& config) {
    const PixelSize base{std::clamp(config.width & ~int64_t{1}, minPhysicalWidth, seatMaxWidth),
                         std::clamp(config.height & ~int64_t{1}, minPhysicalHeight, seatMaxHeight)};
    return scaled(base, config.resolutionScale);
}

PixelSize CaptureGeometry::singleWindowSize(const StreamConfig& config, const Rect& frame, double backingScale) {
    const int64_t pw = even(frame.width * backingScale);
    const int64_t ph = even(frame.height * backingScale);
    PixelSize base{std::max(minPixelWidth, pw), std::max(minPixelHeight, ph)};
    const int64_t cap = std::max({singleWindowCap, config.width, config.height});
    if (pw > cap || ph > cap) {
        const double f = static_cast<double>(cap) / static_cast<double>(std::max(base.width, base.height));
        base = {std::max(minPixelWidth, even(static_cast<double>(base.width) * f)),
                std::max(minPixelHeight, even(static_cast<double>(base.height) * f))};
    }
    return scaled(base, config.resolutionScale);
}

MediaTime CaptureGeometry::minimumFrameInterval(const StreamConfig& config) {
    int32_t n = 0;
    if (config.mode == CaptureMode::isolatedSeat) {
        n = 62;
    } else if (config.fps >= 120) {
        n = 125;
    } else if (config.fps == 60) {
        n = 62;
    } else if (config.fps <= 30) {
        n = 30;
    } else {
        n = static_cast<int32_t>(config.fps);
    }
    return MediaTime::make(1, n);
}

StreamConfiguration CaptureGeometry::makeStreamConfiguration(const StreamConfig& config,
                                                             const CaptureTargetBounds& bounds, bool hideSystemCursor,
                                                             std::optional<Rect> sourceRect) {
    const bool seat = config.mode == CaptureMode::isolatedSeat;
    StreamConfiguration settings;
    settings.width = bounds.pixelWidth;
    settings.height = bounds.pixelHeight;
    settings.scalesToFit = true;
    settings.preservesAspectRatio = true;
    settings.captureResolution = CaptureResolution::best;
    settings.queueDepth = queueDepth;
    if (sourceRect && sourceRect->width >= minStreamSourceSide && sourceRect->height >= minStreamSourceSide) {
        settings.sourceRect = sourceRect;
    }
    settings.showsCursor = !(seat || hideSystemCursor);
    settings.minimumFrameInterval = minimumFrameInterval(config);
    if (isWindowKind(config.mode)) settings.ignoreShadowsSingleWindow = true;
    settings.shouldBeOpaque = true;
    settings.colorMatrix = YCbCrMatrix::bt709;
    switch (config.codec) {
        case VideoCodecType::hevcMain42210: settings.pixelFormat = PixelFormat::yuv422v10; break;
        case VideoCodecType::hevcMain10: settings.pixelFormat = PixelFormat::yuv420v10; break;
        case VideoCodecType::hevcMain:
        case VideoCodecType::h264High: settings.pixelFormat = PixelFormat::yuv420v8; break;
    }
    const bool tenBit = config.codec == VideoCodecType::hevcMain42210 || config.codec == VideoCodecType::hevcMain10;
    settings.colorSpace = tenBit ? CaptureColorSpace::displayP3 : CaptureColorSpace::sRGB;
    settings.capturesAudio = config.audioCodec != AudioCodecType::none;
    if (settings.capturesAudio) {
        settings.sampleRate = 48'000;
        settings.channelCount = 2;
        settings.excludesCurrentProcessAudio = !seat;
    }
    return settings;
}

}  // namespace orvane
