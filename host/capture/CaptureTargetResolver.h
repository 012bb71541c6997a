#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "core/control/StreamConfig.h"
#include "host/capture/CaptureGeometry.h"
#include "host/capture/CaptureTargetBounds.h"
#include "host/capture/ScreenCaptureError.h"
#include "platform/desktop/WindowServer.h"
#include "platform/media/ScreenCapture.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

struct ResolvedCaptureTarget {
    ContentFilter filter;
    CaptureTargetBounds bounds;
};

// Turns a StreamConfig (and an optional source rectangle, in points relative
// to the captured display) into what a capture stream needs: the content
// filter and the bounds. It asks the screen-capture service, waiting and
// asking again as the mode allows, because a display or window that was just
// created takes a moment to appear there:
//  - virtual display kinds: up to 10 queries, a mirrored virtual display
//    falling back to its mirror-set primary and at last to the main display;
//  - physical display kinds: up to 2 queries; no display ID takes the first listed;
//  - the isolated seat's window: up to 8 queries 90 ms apart;
//  - a single window: one query, and a second 50 ms later when the window
//    server's bounds disagree with it by more than 4 points (still settling).
// Waits are asyncAfter on the resolver's queue, where every completion runs.
class CaptureTargetResolver : public std::enable_shared_from_this<CaptureTargetResolver> {
    struct Passkey {};

  public:
    using Result = std::expected<ResolvedCaptureTarget, CaptureEngineError>;
    using Completion = std::function<void(Result)>;

    static constexpr std::chrono::milliseconds earlyDisplayRetry{75};  // after each of the first four queries
    static constexpr std::chrono::milliseconds lateDisplayRetry{110};
    static constexpr int earlyDisplayQueries = 4;
    static constexpr std::chrono::milliseconds seatRetry{90};
    static constexpr int seatQueryLimit = 8;
    static constexpr std::chrono::milliseconds windowSettleWait{50};
    static constexpr double windowSettleTolerance = 4;  // points
    static constexpr double windowSettleMinimumSide = 64, usableFrameMinimumSide = 32;
    static constexpr double fallbackBackingScale = 2;

    static std::shared_ptr<CaptureTargetResolver> create(std::shared_ptr<ScreenCapture> screenCapture,
                                                         std::shared_ptr<const WindowServer> windowServer,
                                                         std::shared_ptr<SerialQueue> queue);
    CaptureTargetResolver(Passkey, std::shared_ptr<ScreenCapture> screenCapture,
                          std::shared_ptr<const WindowServer> windowServer, std::shared_ptr<SerialQueue> queue);

    // Fails with ScreenCaptureError displayNotFound / windowNotFound, or the
    // content query's own error unchanged.
    void resolveContent(const StreamConfig& config, std::optional<Rect> sourceRect, Completion completion);

    // The bounds of a display kind from the window server alone, without a
    // content query; none for window kinds or when it cannot decide (no such
    // display, too small, or a virtual display in the other orientation).
    std::optional<CaptureTargetBounds> quickDisplayBounds(const StreamConfig& config,
                                                          std::optional<Rect> sourceRect) const;

    // Pixels per point of the first online display under the rectangle's
    // centre; 2 when there is none.
    double backingScale(const Rect& around) const;

  private:
    struct Job;

    void query(const std::shared_ptr<Job>& job, bool excludeDesktopWindows);
    void onContent(const std::shared_ptr<Job>& job, std::expected<ShareableContent, CaptureStreamError> content);
    void onDisplayContent(const std::shared_ptr<Job>& job, const ShareableContent& content);
    void onSeatContent(const std::shared_ptr<Job>& job, const ShareableContent& content);
    void onWindowContent(const std::shared_ptr<Job>& job, const ShareableContent& content);
    void finishWindow(const std::shared_ptr<Job>& job, const ShareableWindow& window);
    ResolvedCaptureTarget captureDisplay(const StreamConfig& config, std::optional<Rect> sourceRect,
                                         const ShareableDisplay& display) const;
    PixelSize displayPixels(const ShareableDisplay& display) const;
    void retry(const std::shared_ptr<Job>& job, std::chrono::milliseconds delay);
    void fail(const std::shared_ptr<Job>& job, CaptureEngineError error);

    std::shared_ptr<ScreenCapture> screenCapture_;
    std::shared_ptr<const WindowServer> windowServer_;
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace orvane
