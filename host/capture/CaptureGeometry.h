#pragma once

#include <cstdint>
#include <optional>

#include "core/control/StreamConfig.h"
#include "host/capture/CaptureTargetBounds.h"
#include "platform/desktop/Geometry.h"
#include "platform/media/MediaTime.h"
#include "platform/media/StreamConfiguration.h"

namespace orvane {

struct PixelSize {
    int64_t width = 0;
    int64_t height = 0;
    bool isLandscape() const { return height < width; }  // a square counts as portrait
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct DisplayCaptureGeometry {
    Rect globalFrame{};
    PixelSize pixels{};
    friend bool operator==(const DisplayCaptureGeometry&, const DisplayCaptureGeometry&) = default;
};

// The pure sizing rules of a capture target and the stream settings built
// from it. No state, no platform calls: the resolver feeds them what the
// window server and the shareable content say.
struct CaptureGeometry {
    // Frames are never smaller than 320 × 240; a physical display's base size
    // never under 640 × 480; a single window is capped at 2560 pixels on its
    // long side unless the client asks for more.
    static constexpr int64_t minPixelWidth = 320, minPixelHeight = 240;
    static constexpr int64_t minPhysicalWidth = 640, minPhysicalHeight = 480;
    static constexpr int64_t physicalCap = 3840, singleWindowCap = 2560;
    static constexpr int64_t seatMaxWidth = 3840, seatMaxHeight = 2400;
    // A source rectangle is honoured from 160 × 120 points, set on the stream from 64 × 64.
    static constexpr double minSourceWidth = 160, minSourceHeight = 120, minStreamSourceSide = 64;
    static constexpr int64_t queueDepth = 5;

    // x rounded to the nearest integer (halves away from zero), lowest bit cleared.
    static int64_t even(double x);
    // The config's resolution scale clamped to 0.5…1.
    static double resolutionScale(double requested);
    // max(320, even(W × r)) × max(240, even(H × r)).
    static PixelSize scaled(PixelSize base, double resolutionScale);

    static bool isWindowKind(CaptureMode mode) {
        return mode == CaptureMode::isolatedSeat || mode == CaptureMode::singleWindow;
    }
    static bool isVirtualDisplayKind(CaptureMode mode) {
        return mode == CaptureMode::virtualMirror || mode == CaptureMode::virtualDisplay ||
               mode == CaptureMode::appStage;
    }
    // Shareable-content queries a display kind makes before it gives up: 10 virtual, 2 physical.
    static int displayQueryLimit(CaptureMode mode) { return isVirtualDisplayKind(mode) ? 10 : 2; }

    // A pixel size turned to the orientation of a frame in points.
    static PixelSize orientedLike(PixelSize pixels, const Rect& frame);

    struct DisplayInput {
        const StreamConfig& config;
        PixelSize pixels;  // the display's, oriented like displayFrame
        std::optional<Rect> sourceRect;
        bool honoursSourceRect = false;
        Rect displayFrame;
    };
    // The captured area and frame size of a display, resolution scale included.
    static DisplayCaptureGeometry displayCaptureGeometry(const DisplayInput& input);

    // The isolated seat's frame size: the config's, clamped to 640…3840 × 480…2400, then scaled.
    static PixelSize isolatedSeatSize(const StreamConfig& config);
    // A single window's frame size from its frame in points and the backing scale under it.
    static PixelSize singleWindowSize(const StreamConfig& config, const Rect& frame, double backingScale);

    // 1/N s: N = 62 for the isolated seat; else 125 from 120 fps, 62 at 60 fps,
    // 30 at 30 fps or less, otherwise the fps itself.
    static MediaTime minimumFrameInterval(const StreamConfig& config);

    // The stream settings for a resolved target.
    static StreamConfiguration makeStreamConfiguration(const StreamConfig& config, const CaptureTargetBounds& bounds,
                                                       bool hideSystemCursor, std::optional<Rect> sourceRect);
};

}  // namespace orvane
