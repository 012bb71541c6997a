#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/rail/OVRailWindowItem.h"
#include "host/api/HostSessionWindowLockInterface.h"
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/stream/ReconnectAnchorCache.h"
#include "platform/desktop/EventPoster.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The host's one window lock, shared by the server and every session. It
// keeps the front-window memory (the reconnect anchors, handed to it), turns
// a client's requested app or window into an anchor, and raises a drifted
// anchor again through the rail engine, unless somebody acted since the
// anchor was taken: a rail focus request (the focus sequence moved on), a
// click or a key press on the machine. The lock repairs what display changes
// did to the front window, never what a person did.
//
// Every member may be called from any thread; drift restores of the server
// and of workspace teardowns run on restoreQueue().
class WindowLock final : public HostSessionWindowLockInterface {
  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<ReconnectAnchorCache> anchors;
        std::shared_ptr<WindowRailEngineInterface> rail;
        // Who owns a window the rail does not list (one on another space).
        std::shared_ptr<WindowCatalog> windowCatalog;
        std::shared_ptr<Workspace> workspace;
        // The machine's input idle times.
        std::shared_ptr<EventPoster> eventPoster;
    };

    // What the interference test reads: the focus sequence noted with the
    // anchor and the rail's current one, the uptimes (seconds) of the anchor
    // and of now, and the machine's idle times since its last left-mouse-down
    // and key-down.
    struct InterferenceReading {
        uint64_t anchorFocusSequence = 0;
        uint64_t currentFocusSequence = 0;
        double anchorUptime = 0;
        double nowUptime = 0;
        double secondsSinceLeftMouseDown = 0;
        double secondsSinceKeyDown = 0;
    };

    static constexpr std::string_view finderBundleID = "com.apple.finder";

    explicit WindowLock(Parts parts);

    // No click and no key press since the anchor: the time since the anchor
    // (0 when the clock reads earlier) is below both idle times.
    static bool noPhysicalInputSince(const InterferenceReading& reading);
    // And no rail focus request since the anchor either.
    static bool nothingInterfered(const InterferenceReading& reading);

    // --- HostSessionWindowLockInterface.
    std::optional<OVRailWindowItem> reconnectAnchorWindow(std::chrono::seconds maxAge) override;
    void restoreLockedWindowIfDrifted(const OVRailWindowItem& anchor, std::chrono::nanoseconds anchorUptime,
                                      uint64_t focusSequence, const std::function<bool()>& isStillWanted) override;
    std::optional<OVRailWindowItem> resolveWindowLockTarget(std::optional<std::string_view> bundleID,
                                                            std::optional<uint32_t> windowID,
                                                            bool allowCachedFallback) override;
    bool noPhysicalInputSince(std::chrono::nanoseconds anchorUptime) const override;
    std::shared_ptr<SerialQueue> restoreQueue() override { return restoreQueue_; }

  private:
    InterferenceReading reading(std::chrono::nanoseconds anchorUptime, uint64_t anchorFocusSequence) const;
    std::optional<OVRailWindowItem> windowOnAnySpace(uint32_t number, std::string_view bundle) const;
    std::optional<OVRailWindowItem> runningAppWithoutWindow(std::string_view bundle) const;

    const Clock& clock_;
    const std::shared_ptr<ReconnectAnchorCache> anchors_;
    const std::shared_ptr<WindowRailEngineInterface> rail_;
    const std::shared_ptr<WindowCatalog> windowCatalog_;
    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<EventPoster> eventPoster_;
    const std::shared_ptr<SerialQueue> restoreQueue_;
};

// A client-supplied text as a log field: control characters escaped, at most
// `maxBytes` bytes, never cutting a character or an escape in two.
std::string windowLockLogField(std::string_view text, size_t maxBytes = 256);

}  // namespace orvane
