#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/media/CaptureStreamError.h"
#include "platform/media/SampleBuffer.h"

namespace orvane {

// What a simulated capture renders: the desktop model, or colour bars over
// the same area (cheaper to reason about in tests of the stream itself).
enum class SimulatedCaptureContent : uint8_t { desktop, testPattern };

// The knobs tests turn on the simulated screen capture, shared by it and the
// streams it makes. Every member may be called from any thread.
class SimulatedCaptureHooks {
  public:
    // Leaves the display (or window) out of the next `queries` shareable-content
    // answers; a negative count leaves it out until cleared with 0.
    void hideDisplay(uint32_t displayID, int queries);
    void hideWindow(uint32_t windowID, int queries);
    // Whether this query leaves the display or window out; counts the query down.
    bool takeDisplayHidden(uint32_t displayID);
    bool takeWindowHidden(uint32_t windowID);

    // The next shareable-content query fails with `error`.
    void failNextContentQuery(CaptureStreamError error);
    std::optional<CaptureStreamError> takeContentFailure();

    // The next startCapture fails with `error` (after the start delay).
    void failNextStart(CaptureStreamError error);
    std::optional<CaptureStreamError> takeStartFailure();

    // How long every startCapture takes before it completes.
    void setStartDelay(std::chrono::nanoseconds delay);
    std::chrono::nanoseconds startDelay() const;

    // After a configuration update that changes the frame size, frames keep
    // the old size for this long, as a display that rotates late.
    void setResizeLag(std::chrono::nanoseconds lag);
    std::chrono::nanoseconds resizeLag() const;

    // The attachments of every video frame from now on; none: frames carry no
    // attachments. Initially a complete status.
    void setFrameInfo(std::optional<FrameInfo> info);
    std::optional<FrameInfo> frameInfo() const;

    void setContent(SimulatedCaptureContent content);
    SimulatedCaptureContent content() const;

  private:
    static bool takeHidden(std::map<uint32_t, int>& hidden, uint32_t id);

    mutable std::mutex mutex_;
    std::map<uint32_t, int> hiddenDisplays_;
    std::map<uint32_t, int> hiddenWindows_;
    std::optional<CaptureStreamError> contentFailure_;
    std::optional<CaptureStreamError> startFailure_;
    std::chrono::nanoseconds startDelay_{0};
    std::chrono::nanoseconds resizeLag_{0};
    std::optional<FrameInfo> frameInfo_ = FrameInfo{.status = static_cast<int64_t>(FrameStatus::complete)};
    SimulatedCaptureContent content_ = SimulatedCaptureContent::desktop;
};

}  // namespace orvane
