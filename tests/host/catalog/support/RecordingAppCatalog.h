#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/api/AppCatalogInterface.h"
#include "platform/runtime/Runtime.h"

namespace orvane::testing {

// An app catalog that records every call and answers as a test scripts it.
// Made with a runtime, it answers on its own queue (at once or after a
// delay) and moves succeed unless refused; made with a sink, it answers
// inline, refuses moves, and describes each call to the sink as a line
// ("catalog.restoreMovedWindows(all=true, spawned=true)") so that a test can
// read it among its other neighbours' steps.
class RecordingAppCatalog final : public AppCatalogInterface {
  public:
    explicit RecordingAppCatalog(Runtime& runtime) : queue_(runtime.makeQueue("test.appcatalog")) {}
    explicit RecordingAppCatalog(std::function<void(std::string line)> onCall)
        : onCall_(std::move(onCall)), moveAnswer_([](const MoveWindowRequest&) { return false; }) {}

    // ---- scripting -----------------------------------------------------------------------------
    void setMoveAnswer(std::function<bool(const MoveWindowRequest&)> answer) {
        std::lock_guard lock(mutex_);
        moveAnswer_ = std::move(answer);
    }
    void refuseMoves() {
        setMoveAnswer([](const MoveWindowRequest&) { return false; });
    }
    // How late asynchronous answers come; zero: as the next task of the fake's queue.
    void setAnswerDelay(std::chrono::nanoseconds delay) {
        std::lock_guard lock(mutex_);
        answerDelay_ = delay;
    }
    void setApps(std::vector<MacAppInfo> apps) {
        std::lock_guard lock(mutex_);
        apps_ = std::move(apps);
    }

    // ---- what was asked ------------------------------------------------------------------------
    std::vector<MoveWindowRequest> moveRequests() const {
        std::lock_guard lock(mutex_);
        return moves_;
    }
    // The members called, by name, in order.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<DisplayRect> snapshotBounds() const {
        std::lock_guard lock(mutex_);
        return snapshots_;
    }
    std::vector<RestoreMovedWindowsOptions> restoreOptions() const {
        std::lock_guard lock(mutex_);
        return restores_;
    }
    std::vector<std::optional<uint32_t>> rescueExclusions() const {
        std::lock_guard lock(mutex_);
        return rescues_;
    }
    int physicalActivityNotes() const {
        std::lock_guard lock(mutex_);
        return activityNotes_;
    }

    // ---- AppCatalogInterface -------------------------------------------------------------------
    bool preferNewWindowOnVirtualStage() const override {
        std::lock_guard lock(mutex_);
        return preferNewWindow_;
    }
    void setPreferNewWindowOnVirtualStage(bool prefer) override {
        record("setPreferNewWindowOnVirtualStage", fmt::format("catalog.preferNewWindow({})", prefer));
        std::lock_guard lock(mutex_);
        preferNewWindow_ = prefer;
    }
    void notePhysicalHostActivity() override {
        record("notePhysicalHostActivity", "catalog.notePhysicalActivity");
        std::lock_guard lock(mutex_);
        ++activityNotes_;
    }
    void fetchApps(std::vector<WindowInfo>, std::function<void(std::vector<MacAppInfo>)> completion) override {
        std::vector<MacAppInfo> apps;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("fetchApps");
            apps = apps_;
        }
        answer([completion = std::move(completion), apps = std::move(apps)] { completion(apps); });
    }
    void moveExistingWindowToVirtualDisplay(MoveWindowRequest request, std::function<void(bool)> completion) override {
        bool moved;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("moveExistingWindowToVirtualDisplay");
            moves_.push_back(request);
            moved = moveAnswer_ ? moveAnswer_(request) : true;
        }
        answer([completion = std::move(completion), moved] { completion(moved); });
    }
    void captureVirtualWorkspaceSnapshot(const DisplayRect& bounds) override {
        record("captureVirtualWorkspaceSnapshot",
               fmt::format("catalog.captureWorkspace({}x{})", bounds.width, bounds.height));
        std::lock_guard lock(mutex_);
        snapshots_.push_back(bounds);
    }
    void restoreMovedWindows(const RestoreMovedWindowsOptions& options) override {
        const bool nothingExcluded =
            options.excludingWindowIDs.empty() && !options.excludingBundleID && options.excludingBundleIDs.empty();
        record("restoreMovedWindows", fmt::format("catalog.restoreMovedWindows(all={}, spawned={})", nothingExcluded,
                                                  options.includingSpawned));
        std::lock_guard lock(mutex_);
        restores_.push_back(options);
    }
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override {
        record("capturePhysicalMirrorWindowSnapshotIfNeeded", "catalog.captureMirrorSnapshot");
    }
    void restorePhysicalMirrorWindowSnapshot() override {
        record("restorePhysicalMirrorWindowSnapshot", "catalog.restoreMirrorSnapshot");
    }
    void clearSuspendedVirtualWorkspace() override {
        record("clearSuspendedVirtualWorkspace", "catalog.clearSuspendedWorkspace");
    }
    void rescueOffscreenWindows(std::optional<uint32_t> excludingVirtualDisplayID) override {
        record("rescueOffscreenWindows",
               "catalog.rescueOffscreen(" +
                   (excludingVirtualDisplayID ? std::to_string(*excludingVirtualDisplayID) : std::string("none")) +
                   ")");
        std::lock_guard lock(mutex_);
        rescues_.push_back(excludingVirtualDisplayID);
    }
    void focusOrLaunchApp(FocusOrLaunchRequest request, std::function<void(FocusAppResult)> completion) override {
        record("focusOrLaunchApp",
               fmt::format("catalog.focusOrLaunch({}, staged={})", request.bundleID, request.targetBounds.has_value()));
        answer([completion = std::move(completion)] { completion({}); });
    }
    void arrangeSplitApps(SplitAppsRequest request, std::function<void(SplitAppsResult)> completion) override {
        record("arrangeSplitApps",
               fmt::format("catalog.arrangeSplit({}, {})", request.leftBundleID, request.rightBundleID));
        answer([completion = std::move(completion)] { completion({}); });
    }
    void refitWindowsOnVirtualDisplay(const DisplayRect& bounds, std::optional<DisplayRect>,
                                      std::function<void()> completion) override {
        record("refitWindowsOnVirtualDisplay", fmt::format("catalog.refitVirtual({}x{})", bounds.width, bounds.height));
        answer(std::move(completion));
    }
    void captureMirrorRefitSnapshot(uint32_t displayID,
                                    std::function<void(std::optional<MirrorRefitSnapshot>)> completion) override {
        record("captureMirrorRefitSnapshot", fmt::format("catalog.captureMirrorRefit({})", displayID));
        answer([completion = std::move(completion)] { completion(std::nullopt); });
    }
    void refitWindowsOnMirroredDisplay(MirrorRefitRequest request, std::function<void()> completion) override {
        record("refitWindowsOnMirroredDisplay", fmt::format("catalog.refitMirrored({})", request.displayID));
        answer(std::move(completion));
    }
    bool hasVisibleWindowsOnVirtualDisplay(const DisplayRect&) const override {
        std::lock_guard lock(mutex_);
        return false;
    }
    void cachedIconPNG(std::string bundleID, std::optional<int32_t>,
                       std::function<void(std::optional<Bytes>)> completion) override {
        record("cachedIconPNG", fmt::format("catalog.icon({})", bundleID));
        answer([completion = std::move(completion)] { completion(std::nullopt); });
    }

  private:
    void record(std::string call, std::string line) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        if (onCall_) onCall_(std::move(line));
    }
    void answer(std::function<void()> task) {
        if (!queue_) {
            task();
            return;
        }
        std::chrono::nanoseconds delay;
        {
            std::lock_guard lock(mutex_);
            delay = answerDelay_;
        }
        queue_->asyncAfter(delay, std::move(task));
    }

    const std::shared_ptr<SerialQueue> queue_;
    const std::function<void(std::string)> onCall_;
    mutable std::mutex mutex_;
    std::function<bool(const MoveWindowRequest&)> moveAnswer_;
    std::chrono::nanoseconds answerDelay_{0};
    std::vector<MacAppInfo> apps_;
    std::vector<std::string> calls_;
    std::vector<MoveWindowRequest> moves_;
    std::vector<DisplayRect> snapshots_;
    std::vector<RestoreMovedWindowsOptions> restores_;
    std::vector<std::optional<uint32_t>> rescues_;
    bool preferNewWindow_ = true;
    int activityNotes_ = 0;
};

}  // namespace orvane::testing
