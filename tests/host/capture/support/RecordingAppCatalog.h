#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/api/AppCatalogInterface.h"
#include "platform/runtime/Runtime.h"

namespace orvane::test {

// An app catalog that records every call and answers as a test scripts it:
// moves succeed unless refused (all of them, or those a predicate picks), and
// asynchronous answers come on the fake's own queue, at once or after a delay.
class RecordingAppCatalog final : public AppCatalogInterface {
  public:
    explicit RecordingAppCatalog(Runtime& runtime) : queue_(runtime.makeQueue("test.appcatalog")) {}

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

    // ---- AppCatalogInterface -------------------------------------------------------------------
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
        std::lock_guard lock(mutex_);
        calls_.push_back("captureVirtualWorkspaceSnapshot");
        snapshots_.push_back(bounds);
    }
    void restoreMovedWindows(const RestoreMovedWindowsOptions& options) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("restoreMovedWindows");
        restores_.push_back(options);
    }
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("capturePhysicalMirrorWindowSnapshotIfNeeded");
    }
    void restorePhysicalMirrorWindowSnapshot() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("restorePhysicalMirrorWindowSnapshot");
    }
    void forgetSuspendedVirtualWorkspace() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("forgetSuspendedVirtualWorkspace");
    }
    void rescueOffscreenWindows(std::optional<uint32_t> excludingVirtualDisplayID) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("rescueOffscreenWindows");
        rescues_.push_back(excludingVirtualDisplayID);
    }

  private:
    void answer(SerialQueue::Task task) {
        std::chrono::nanoseconds delay;
        {
            std::lock_guard lock(mutex_);
            delay = answerDelay_;
        }
        queue_->asyncAfter(delay, std::move(task));
    }

    const std::shared_ptr<SerialQueue> queue_;
    mutable std::mutex mutex_;
    std::function<bool(const MoveWindowRequest&)> moveAnswer_;
    std::chrono::nanoseconds answerDelay_{0};
    std::vector<MacAppInfo> apps_;
    std::vector<std::string> calls_;
    std::vector<MoveWindowRequest> moves_;
    std::vector<DisplayRect> snapshots_;
    std::vector<RestoreMovedWindowsOptions> restores_;
    std::vector<std::optional<uint32_t>> rescues_;
};

}  // namespace orvane::test
