#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/AppCatalogInterface.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Geometry.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Pulls brand-new windows onto the client's app stage. A click of the client
// can make an app open a window, which the Mac may place on another display
// where the client does not see it; for a few seconds after each click the
// magnet watches the window list for a new window of another regular app that
// is not already on the stage, and has the app catalog move it there.
//
// It decides which windows are new and when to look; the catalog does the
// moving, and the owner (the session) says when the stage changes, when the
// client clicked and when the Mac's own mouse moved (which ends a watch at
// once, the user having taken over).
//
// A watch looks every 160 ms, from 160 ms after the click until the click
// plus the requested duration (clamped to 1 … 5 s). Windows present when the
// stage was set or the watch began are never candidates, nor is a window once
// pulled, refused or placed by others, until deactivate().
//
// Work runs on "com.vardel.orvane.windowmagnet"; every member may be called
// from any thread, and none fails or returns a value.
class VirtualDisplayWindowMagnet : public std::enable_shared_from_this<VirtualDisplayWindowMagnet> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<AppCatalogInterface> appCatalog;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<const Workspace> workspace;
        std::shared_ptr<const Accessibility> accessibility;
    };

    struct Tuning {
        static constexpr double minimumStageWidth = 300, minimumStageHeight = 240;
        static constexpr double minimumWatchDurationSeconds = 1, maximumWatchDurationSeconds = 5;
        static constexpr std::chrono::milliseconds scanInterval{160}, scanLeeway{30};
        static constexpr double minimumCandidateWidth = 180, minimumCandidateHeight = 120;
        static constexpr double alreadyOnStageShare = 0.45;
        static constexpr double phantomWidth = 1400, phantomHeight = 800;
    };

    // Apps whose windows are never pulled: the host itself and system agents.
    static constexpr std::array<std::string_view, 11> excludedBundleIDs = {"com.vardel.orvane.mac",
                                                                           "com.apple.dock",
                                                                           "com.apple.controlcenter",
                                                                           "com.apple.notificationcenterui",
                                                                           "com.apple.systemuiserver",
                                                                           "com.apple.WindowManager",
                                                                           "com.apple.Spotlight",
                                                                           "com.apple.loginwindow",
                                                                           "com.apple.wallpaper.agent",
                                                                           "com.apple.ScreenContinuityShell",
                                                                           "com.apple.UserNotificationCenter"};

    // One window to pull.
    struct NewWindowCandidate {
        uint32_t windowID = 0;
        int32_t pid = 0;
        std::string bundleID{};
        Rect bounds{};
        friend bool operator==(const NewWindowCandidate&, const NewWindowCandidate&) = default;
    };

    static std::shared_ptr<VirtualDisplayWindowMagnet> create(Parts parts);
    VirtualDisplayWindowMagnet(Passkey, Parts parts);
    ~VirtualDisplayWindowMagnet();

    VirtualDisplayWindowMagnet(const VirtualDisplayWindowMagnet&) = delete;
    VirtualDisplayWindowMagnet& operator=(const VirtualDisplayWindowMagnet&) = delete;

    // The stage: a non-zero display and a frame of at least 300 × 240 points;
    // anything else acts as deactivate(). Ends a running watch; the windows
    // on screen now become the baseline.
    void activate(uint32_t displayID, Rect bounds);
    // Ends any watch and forgets the stage and both window sets.
    void deactivate();
    // Starts (or extends, keeping its baseline) a watch after a client click.
    void armWatchForNewWindow(double durationSeconds);
    // Ends a running watch; the stage and the window sets stay.
    void cancelPendingWatch();
    // A window another component placed: never pulled.
    void noteWindowAlreadyManaged(uint32_t windowID);
    // The Mac's own mouse moved: ends a running watch, and one armed for an
    // earlier click ends at its first tick.
    void notePhysicalHostActivity();

    // Told after each successful pull, on the catalog's completion thread,
    // outside the magnet's lock.
    void setOnWindowPulled(std::function<void()> callback);
    std::function<void()> onWindowPulled() const;

    // ---- the rules, pure -----------------------------------------------------------------------
    // The watch length: the request within 1 … 5 s (NaN gives 5).
    static double clampedDuration(double durationSeconds);
    // Whether the window counts as already on the stage: at least 45 % of its area inside.
    static bool isMostlyOnStage(const Rect& window, const Rect& stage);

  private:
    void beginWatch(MonotonicTime trigger, double durationSeconds);
    void watchTick(uint64_t generation, MonotonicTime trigger, MonotonicTime deadline);
    std::vector<NewWindowCandidate> scanForNewWindows(const Rect& stage, const std::set<uint32_t>& baseline,
                                                      const std::set<uint32_t>& pulled) const;
    std::set<uint32_t> currentOnscreenWindowIDs() const;
    void pull(const NewWindowCandidate& candidate, const Rect& stage);
    // Resets the watch state; returns the timer to cancel after unlocking.
    std::shared_ptr<TimerSource> resetWatchStateLocked();
    MonotonicTime now() const;

    Runtime& runtime_;
    const std::shared_ptr<AppCatalogInterface> appCatalog_;
    const std::shared_ptr<const WindowServer> windowServer_;
    const std::shared_ptr<const Workspace> workspace_;
    const std::shared_ptr<const Accessibility> accessibility_;
    const std::shared_ptr<SerialQueue> workQueue_;

    mutable std::mutex lock_;
    // Everything below is guarded by lock_.
    bool isActive_ = false;
    uint32_t virtualDisplayID_ = 0;
    Rect virtualBounds_{};
    MonotonicTime lastClientTriggerTime_{};
    MonotonicTime lastPhysicalHostInputTime_{};
    uint64_t watchGeneration_ = 0;
    std::set<uint32_t> baselineWindowIDs_;
    std::set<uint32_t> alreadyPulledWindowIDs_;
    std::shared_ptr<TimerSource> watchTimer_;
    std::function<void()> onWindowPulled_;
};

}  // namespace orvane
