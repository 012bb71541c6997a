#pragma once

#include <cstdint>
#include <string>

#include "core/control/NetworkPathKind.h"
#include "core/control/StreamConfig.h"
#include "host/capture/ScreenCaptureError.h"
#include "host/capture/VirtualDisplayError.h"

namespace orvane {

// The decisions of a capture-pipeline start or update that depend only on
// the requested configuration, the network path and the previous stream:
// caps for paths that are not local, the bitrate controller's bounds, the
// LAN pacer's wire rate, the encoder's frame rate and burst, and what the
// user is told when the capture fails. The pipeline applies them; nothing
// here touches an engine, a lock or a clock.
struct CapturePipelinePolicy {
    struct Tuning {
        // Relay: at most 60 fps and 6000/15000 kbit/s.
        static constexpr int64_t relayFps = 60, relayTargetKbps = 6000, relayMaxKbps = 15000;
        static constexpr int64_t dataSaverFps = 60, dataSaverTargetKbps = 8000, dataSaverMaxKbps = 18000;
        static constexpr int64_t gameTargetKbps = 30000, sharpTextTargetKbps = 25000, cinemaTargetKbps = 35000;
        static constexpr int64_t customTargetKbps = 65000, wideAreaMaxKbps = 65000;
        // Bitrate controller minimum: local below a 12000 target, relay, other wide-area paths.
        static constexpr int64_t localMinKbps = 2000, localMinDivisorAbove = 12000, localMinDivisor = 6;
        static constexpr int64_t relayMinKbps = 1200, wideAreaMinKbps = 3000;
        // The LAN pacer's wire rate is the link feedback's for a budget of
        // the effective target (30000 gives 110000 kbit/s, 65000 with
        // parity), kept within these.
        static constexpr double pacerMinBps = 1'200'000, pacerMaxBps = 150'000'000;
        static constexpr int64_t isolatedSeatMaxFps = 60;
        static constexpr double localBurst = 1.25, wideAreaBurst = 1.15;
        // A captured window the client resized: the new encoder session may
        // burst a little higher while its first frames rebuild the picture.
        static constexpr double resizedWindowBurst = 1.35;
        // Cursor: polled at least at 120 Hz; PNG budget by path.
        static constexpr int64_t cursorMinFps = 120, cursorLocalImageBytes = 7800, cursorWideAreaImageBytes = 1000;
    };

    struct ControllerBounds {
        int64_t minKbps = 0;
        int64_t maxKbps = 0;
        friend bool operator==(const ControllerBounds&, const ControllerBounds&) = default;
    };

    // The configuration as the path allows it: unchanged on local paths and
    // for trackpadOnly; otherwise the first matching cap (relay, data saver
    // above 60 fps, then by preset) lowers the frame rate and bitrates,
    // never raising them.
    [[nodiscard]] static StreamConfig cappedForPath(const StreamConfig& config, NetworkPathKind path);
    [[nodiscard]] static ControllerBounds controllerBounds(const StreamConfig& capped, NetworkPathKind path);
    // The LAN pacer's wire rate in bit/s for an effective target.
    [[nodiscard]] static double lanPacerRateBps(int64_t effectiveTargetKbps, bool fecOn);
    [[nodiscard]] static int64_t encoderFps(const StreamConfig& capped);

    // The text sent in streamStatusError for a failed capture or encoder.
    [[nodiscard]] static std::string captureErrorUserMessage(const CaptureEngineError& error, bool hasPermission);
    // The same for a virtual display that could not be made: the missing
    // permission first, as for any error, else the generic text with the
    // display error's description.
    [[nodiscard]] static std::string displayErrorUserMessage(const VirtualDisplayError& error, bool hasPermission);
    // Whether a retry cannot help: a cancellation, no permission at all, a
    // refused permission or the capture service's −3801.
    [[nodiscard]] static bool isFinalCaptureError(const CaptureEngineError& error, bool hasPermission);
};

}  // namespace orvane
