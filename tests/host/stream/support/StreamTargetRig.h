#pragma once

// A live stream controller over the real display manager, window catalog
// and app catalog on a simulated desktop with a few apps, behind a fake
// session port, on virtual time. The app catalog is watched: its refits and
// restores join the event log, in order with what the fakes record.

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/catalog/AppCatalog.h"
#include "host/seat/IsolatedSeatManager.h"
#include "platform/net/InMemoryNetwork.h"
#include "tests/host/capture/support/VirtualDisplayTestBed.h"
#include "tests/host/stream/support/StreamDesktopRig.h"

namespace orvane::testing {

inline constexpr int32_t notesPid = 400, mailPid = 500, pinnedPid = 600;
inline constexpr uint32_t notesWindow = 205, notesOtherWindow = 206, mailWindow = 41, pinnedWindow = 61,
                          seatWindow = 77;
inline const Rect notesFrame{100, 100, 700, 500}, notesOtherFrame{300, 200, 600, 420}, mailFrame{900, 150, 800, 600},
    pinnedFrame{200, 300, 500, 400};

// The manager's scene (a 1920 × 1080 main display and a 2560 × 1440 one)
// with Notes (two windows), Mail, an app that keeps its windows where they
// are (no position write lands) and the seat's surface window of the host.
inline DesktopScene streamTargetScene() {
    auto scene = orvane::test::virtualDisplayScene();
    scene.apps.push_back(
        {.pid = notesPid, .bundleID = "com.apple.Notes", .name = "Notes", .bundlePath = "/Applications/Notes.app"});
    scene.apps.push_back(
        {.pid = mailPid, .bundleID = "com.apple.mail", .name = "Mail", .bundlePath = "/Applications/Mail.app"});
    scene.apps.push_back({.pid = pinnedPid,
                          .bundleID = "com.example.Pinned",
                          .name = "Pinned",
                          .accessibility = {.refusesPosition = true},
                          .bundlePath = "/Applications/Pinned.app"});
    scene.windows = {
        {.number = notesWindow, .ownerPid = notesPid, .bounds = notesFrame, .title = "Notes"},
        {.number = notesOtherWindow, .ownerPid = notesPid, .bounds = notesOtherFrame, .title = "Notes 2"},
        {.number = mailWindow, .ownerPid = mailPid, .bounds = mailFrame, .title = "Mail"},
        {.number = pinnedWindow, .ownerPid = pinnedPid, .bounds = pinnedFrame, .title = "Pinned"},
        {.number = seatWindow, .ownerPid = orvane::test::hostPid, .bounds = {40, 560, 640, 400}, .title = "Seat"},
    };
    return scene;
}

inline std::string rectText(const DisplayRect& rect) {
    return fmt::format("{:g},{:g} {:g}x{:g}", rect.x, rect.y, rect.width, rect.height);
}

// The real catalog, with its refits, restores and placements noted in `log`
// ("catalog.refitVirtual(…)" once the first pass is written, "….done" at
// the completion).
class WatchedAppCatalog final : public AppCatalogInterface {
  public:
    WatchedAppCatalog(std::shared_ptr<AppCatalog> inner, EventLog& log) : inner_(std::move(inner)), log_(log) {}

    bool preferNewWindowOnVirtualStage() const override { return inner_->preferNewWindowOnVirtualStage(); }
    void setPreferNewWindowOnVirtualStage(bool prefer) override { inner_->setPreferNewWindowOnVirtualStage(prefer); }
    void notePhysicalHostActivity() override { inner_->notePhysicalHostActivity(); }
    void fetchApps(std::vector<WindowInfo> windows, std::function<void(std::vector<MacAppInfo>)> done) override {
        inner_->fetchApps(std::move(windows), std::move(done));
    }
    void focusOrLaunchApp(FocusOrLaunchRequest request, std::function<void(FocusAppResult)> done) override {
        log_.add(fmt::format("catalog.focusOrLaunch({}, staged={}, restoreOthers={})", request.bundleID,
                             request.targetBounds.has_value(), request.restoreOtherStagedWindows));
        inner_->focusOrLaunchApp(std::move(request), std::move(done));
    }
    void arrangeSplitApps(SplitAppsRequest request, std::function<void(SplitAppsResult)> done) override {
        inner_->arrangeSplitApps(std::move(request), std::move(done));
    }
    void refitWindowsOnVirtualDisplay(const DisplayRect& target, std::optional<DisplayRect> previous,
                                      std::function<void()> done) override {
        inner_->refitWindowsOnVirtualDisplay(target, previous, [this, done = std::move(done)] {
            log_.add("catalog.refitVirtual.done");
            done();
        });
        log_.add("catalog.refitVirtual(" + rectText(target) + ")");
    }
    void captureMirrorRefitSnapshot(uint32_t displayID,
                                    std::function<void(std::optional<MirrorRefitSnapshot>)> done) override {
        inner_->captureMirrorRefitSnapshot(displayID, std::move(done));
    }
    void refitWindowsOnMirroredDisplay(MirrorRefitRequest request, std::function<void()> done) override {
        log_.add("catalog.refitMirrored(" + rectText(request.targetDisplayBounds) + ")");
        {
            std::lock_guard guard(mutex_);
            mirrorRefits_.push_back(request);
        }
        inner_->refitWindowsOnMirroredDisplay(std::move(request), std::move(done));
    }
    bool hasVisibleWindowsOnVirtualDisplay(const DisplayRect& bounds) const override {
        return inner_->hasVisibleWindowsOnVirtualDisplay(bounds);
    }
    void cachedIconPNG(std::string bundleID, std::optional<int32_t> pid,
                       std::function<void(std::optional<Bytes>)> done) override {
        inner_->cachedIconPNG(std::move(bundleID), pid, std::move(done));
    }
    void moveExistingWindowToVirtualDisplay(MoveWindowRequest request, std::function<void(bool)> done) override {
        inner_->moveExistingWindowToVirtualDisplay(std::move(request), std::move(done));
    }
    void captureVirtualWorkspaceSnapshot(const DisplayRect& bounds) override {
        inner_->captureVirtualWorkspaceSnapshot(bounds);
    }
    void restoreMovedWindows(const RestoreMovedWindowsOptions& options) override {
        log_.add("catalog.restoreMovedWindows");
        inner_->restoreMovedWindows(options);
    }
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override {
        inner_->capturePhysicalMirrorWindowSnapshotIfNeeded();
    }
    void restorePhysicalMirrorWindowSnapshot() override { inner_->restorePhysicalMirrorWindowSnapshot(); }
    void rescueOffscreenWindows(std::optional<uint32_t> excluding) override {
        inner_->rescueOffscreenWindows(excluding);
    }
    void clearSuspendedVirtualWorkspace() override { inner_->clearSuspendedVirtualWorkspace(); }

    std::vector<MirrorRefitRequest> mirrorRefits() const {
        std::lock_guard guard(mutex_);
        return mirrorRefits_;
    }

  private:
    const std::shared_ptr<AppCatalog> inner_;
    EventLog& log_;
    mutable std::mutex mutex_;
    std::vector<MirrorRefitRequest> mirrorRefits_;
};

struct StreamTargetRig : StreamDesktopRig {
    // The session's seat manager, made once the desktop is; none: the host has no seat.
    using SeatMaker = std::function<std::shared_ptr<IsolatedSeatManagerInterface>(StreamTargetRig&)>;

    explicit StreamTargetRig(std::shared_ptr<IsolatedSeatManagerInterface> seat = nullptr)
        : StreamTargetRig(SeatMaker([seat](StreamTargetRig&) { return seat; })) {}
    // With `withMagnet`, the session's engines carry a window magnet over the
    // watched catalog, as the host program's do.
    explicit StreamTargetRig(const SeatMaker& makeSeat, bool withMagnet = false)
        : StreamDesktopRig(streamTargetScene(), Catalogs::stored),
          watchedCatalog(std::make_shared<WatchedAppCatalog>(catalog, log)) {
        connect(
            [&](StreamServices& services) {
                services.appCatalog = watchedCatalog;
                seat = makeSeat(*this);
                services.isolatedSeatManager = seat;
            },
            withMagnet ? watchedCatalog : nullptr);
    }
    ~StreamTargetRig() {
        close();
        controller.reset();
        port.reset();
        // A seat manager belongs to the main queue, and goes there.
        runtime.mainQueue()->async([held = std::move(seat)] {});
        runtime.runUntilIdle();
    }

    // This host's own seat manager: guest machines do not run here.
    std::shared_ptr<IsolatedSeatManagerInterface> makeHostSeatManager() {
        std::shared_ptr<IsolatedSeatManager> made;
        runtime.mainQueue()->async([&] {
            made = IsolatedSeatManager::create({.runtime = runtime,
                                                .network = network,
                                                .store = {.dataFolder = folder.path() / "seat-data",
                                                          .cacheFolder = folder.path() / "seat-cache",
                                                          .homeFolder = folder.path()},
                                                .bridgeBindAddress = "127.0.0.1",
                                                .bridgePort = 0,
                                                .appWindows = desktop.appWindows,
                                                .screens = desktop.screens});
        });
        runtime.runUntilIdle();
        return made;
    }

    // Admits a request as the dispatcher does and runs its job to its end;
    // `meanwhile` runs once, `after` into the job.
    uint64_t run(const StreamConfig& config, bool isStart, std::chrono::milliseconds after = {},
                 const std::function<void()>& meanwhile = {}) {
        return StreamDesktopRig::run(config, isStart, {.limit = 60'000, .before = [&](int step) {
                                                           if (meanwhile && step == after.count()) meanwhile();
                                                       }});
    }

    std::vector<std::string> statusErrors() const {
        std::vector<std::string> texts;
        for (const auto& message : port->sentMessages()) {
            if (const auto* error = message.get<ControlMessage::StreamStatusError>()) texts.push_back(error->message);
        }
        return texts;
    }
    std::optional<CaptureTargetBounds> captured() const {
        return controller->engines().captureEngine->activeTargetBounds();
    }
    Rect frame(uint32_t window) const { return desktop.model->window(window)->bounds; }
    // At least 45 % of the window inside the stream's viewport.
    bool onStage(uint32_t window) {
        const auto viewport = streaming().activeVirtualViewportBounds;
        if (!viewport) return false;
        const auto bounds = frame(window);
        const double width =
            std::min(bounds.x + bounds.width, viewport->x + viewport->width) - std::max(bounds.x, viewport->x);
        const double height =
            std::min(bounds.y + bounds.height, viewport->y + viewport->height) - std::max(bounds.y, viewport->y);
        return width > 0 && height > 0 && width * height >= 0.45 * bounds.width * bounds.height;
    }
    size_t logged(std::string_view prefix) const {
        size_t count = 0;
        for (const auto& name : log.names()) count += name.starts_with(prefix);
        return count;
    }

    InMemoryNetwork network;
    std::shared_ptr<WatchedAppCatalog> watchedCatalog;
    std::shared_ptr<IsolatedSeatManagerInterface> seat;
};

}  // namespace orvane::testing
