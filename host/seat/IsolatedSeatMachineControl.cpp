// The manager's hold on a running guest machine: display reconfiguration,
// suspend and stop as main-queue timer steps, the machine's own stops, and
// the monitor of a restore image another process downloads into the cache.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/common/Check.h"
#include "host/seat/IsolatedSeatManager.h"

namespace orvane {

namespace {

using State = GuestMachineInterface::State;

bool isRunningOrPaused(State state) { return state == State::running || state == State::paused; }

}  // namespace

void IsolatedSeatManager::adoptGuestMachine(std::shared_ptr<GuestMachineInterface> machine) {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    virtualMachine_ = std::move(machine);
    if (!virtualMachine_) return;
    // The machine may call from any thread; its identity decides whether the
    // call still concerns the held machine once on the main queue.
    const GuestMachineInterface* identity = virtualMachine_.get();
    virtualMachine_->setDelegate(
        {.guestDidStop =
             [queue = mainQueue_, weak = weak_from_this(), identity] {
                 postToMain(queue, weak, [identity](IsolatedSeatManager& self) { self.guestDidStop(identity); });
             },
         .didStopWithError =
             [queue = mainQueue_, weak = weak_from_this(), identity](const std::string& description) {
                 postToMain(queue, weak, [identity, description](IsolatedSeatManager& self) {
                     self.guestDidStopWithError(identity, description);
                 });
             }});
    if (surfaceWindow_) surfaceWindow_->attach(virtualMachine_);
}

void IsolatedSeatManager::reconfigureDisplayIfNeeded(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor) {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    int64_t width = pixelWidth - pixelWidth % 2;
    int64_t height = pixelHeight - pixelHeight % 2;
    width = width <= 638 ? 640 : std::min<int64_t>(width, 3840);
    height = height <= 478 ? 480 : std::min<int64_t>(height, 2400);
    double scale = scaleFactor;
    if (std::isnan(scale) || scale >= 3.0) scale = 3.0;
    if (scale < 1.0) scale = 1.0;
    if (surfaceWindow_) surfaceWindow_->updateGuestGeometry(width, height, scale);
    if (!virtualMachine_ || virtualMachine_->state() != State::running || !virtualMachine_->hasDisplay()) return;
    // A scale change alone is neither applied to the guest nor saved.
    if (width == config_.lastDisplayWidthPx && height == config_.lastDisplayHeightPx) return;
    auto result = virtualMachine_->reconfigureDisplay(width, height);
    if (!result) result = virtualMachine_->reconfigureDisplay(width, height);
    if (!result) {
        log("动态切换独立席位分辨率失败（将保持当前分辨率）：" + result.error());
        return;
    }
    config_.lastDisplayWidthPx = width;
    config_.lastDisplayHeightPx = height;
    config_.lastScaleFactor = scale;
    store_.saveConfig(config_);
    status_.guestDisplayWidthPx = width;
    status_.guestDisplayHeightPx = height;
    log(fmt::format("独立席位画面分辨率已动态切换为 {}×{}", width, height));
    emitIfChanged();
}

void IsolatedSeatManager::suspend(std::function<void()> done) {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    if (!virtualMachine_ || virtualMachine_->state() != State::running) {
        refreshStatus();
        if (done) done();
        return;
    }
    status_.state = IsolatedSeatState::suspending;
    status_.statusMessage = "正在保存独立席位内存快照并休眠...";
    emitIfChanged();
    if (!parts_.makeGuestMachine) return stop(std::move(done));
    // A machine that saves its state ends without stop(), which would
    // delete the state it just saved.
    auto machine = virtualMachine_;
    machine->saveState(
        [weak = weak_from_this(), machine, done = std::move(done)](GuestMachineInterface::Outcome outcome) {
            if (auto self = weak.lock()) self->stateSaved(machine, outcome, done);
        });
}

void IsolatedSeatManager::stop(std::function<void()> done) {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    if (!virtualMachine_) {
        refreshStatus();
        if (done) done();
        return;
    }
    auto machine = virtualMachine_;
    if (!isRunningOrPaused(machine->state())) return finishStop(machine, done);
    if (!machine->requestStop()) return forceStop(std::move(machine), std::move(done));
    pollStop(std::move(machine), 0, std::move(done));
}

void IsolatedSeatManager::pollStop(std::shared_ptr<GuestMachineInterface> machine, int sleeps,
                                   std::function<void()> done) {
    if (machine->state() == State::stopped) return finishStop(machine, done);
    if (sleeps >= maxStopPolls) return forceStop(std::move(machine), std::move(done));
    mainQueue_->asyncAfter(stopPollInterval, [weak = weak_from_this(), machine, sleeps, done]() mutable {
        if (auto self = weak.lock()) self->pollStop(std::move(machine), sleeps + 1, std::move(done));
    });
}

void IsolatedSeatManager::forceStop(std::shared_ptr<GuestMachineInterface> machine, std::function<void()> done) {
    machine->stop([queue = mainQueue_, weak = weak_from_this(), machine, done](std::optional<std::string>) {
        // An error of the forced stop is left to the state check.
        postToMain(queue, weak, [machine, done](IsolatedSeatManager& self) { self.finishStop(machine, done); });
    });
}

void IsolatedSeatManager::finishStop(const std::shared_ptr<GuestMachineInterface>& machine,
                                     const std::function<void()>& done) {
    const State state = machine->state();
    if (state != State::stopped && state != State::error) {
        // Keeping the handle keeps the disk image from being opened twice
        // while the old machine may still hold it; a later stop retries.
        const std::string text = "独立席位未能确认停止，已保留句柄以防磁盘锁冲突，请稍后重试。";
        status_.state = IsolatedSeatState::error;
        status_.statusMessage = text;
        log(text);
        emitIfChanged();
    } else {
        // A machine callback may have dropped the handle meanwhile.
        if (virtualMachine_ == machine) detachMachine();
        store_.removeSavedState();
        log("独立席位 macOS 已关机。");
        refreshStatus();
    }
    if (done) done();
}

void IsolatedSeatManager::detachMachine() {
    if (surfaceWindow_) {
        surfaceWindow_->attach(nullptr);
        surfaceWindow_->setPreviewVisible(false);
    }
    virtualMachine_.reset();
}

void IsolatedSeatManager::guestDidStop(const GuestMachineInterface* machine) {
    if (!virtualMachine_ || virtualMachine_.get() != machine) return;
    detachMachine();
    log("独立席位 macOS 内部已正常关机。");
    refreshStatus();
}

void IsolatedSeatManager::guestDidStopWithError(const GuestMachineInterface* machine, const std::string& description) {
    if (!virtualMachine_ || virtualMachine_.get() != machine) return;
    // The preview stays as it is.
    if (surfaceWindow_) surfaceWindow_->attach(nullptr);
    virtualMachine_.reset();
    const std::string text = "独立席位异常退出：" + description;
    status_.state = IsolatedSeatState::error;
    status_.statusMessage = text;
    log(text);
    emitIfChanged();
}

void IsolatedSeatManager::startDownloadMonitor() {
    if (ipswMonitorTimer_) ipswMonitorTimer_->cancel();
    ipswMonitorTimer_.reset();
    if (store_.isInstalled() || !store_.probeIPSWCache(std::nullopt).isActiveExternalDownload) return;
    ipswMonitorTimer_ = runtime_.makeTimer(mainQueue_);
    ipswMonitorTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->monitorTick();
    });
    ipswMonitorTimer_->schedule(monitorInterval, std::chrono::nanoseconds(monitorInterval), monitorLeeway);
}

void IsolatedSeatManager::monitorTick() {
    if (store_.isInstalled() || !store_.probeIPSWCache(std::nullopt).isActiveExternalDownload) {
        if (ipswMonitorTimer_) ipswMonitorTimer_->cancel();
        ipswMonitorTimer_.reset();
    }
    // No installation runs in this build, so every tick refreshes.
    refreshStatus();
}

}  // namespace orvane
