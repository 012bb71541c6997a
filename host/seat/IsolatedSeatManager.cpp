#include "host/seat/IsolatedSeatManager.h"

#include <utility>

#include "core/common/Check.h"

namespace orvane {

namespace {

IsolatedSeatStatus unsupportedStatus(std::string_view message) {
    IsolatedSeatStatus status;
    status.state = IsolatedSeatState::unsupported;
    status.statusMessage = std::string(message);
    return status;
}

}  // namespace

IsolatedSeatManager::IsolatedSeatManager(std::shared_ptr<SerialQueue> mainQueue)
    : mainQueue_(std::move(mainQueue)), status_(unsupportedStatus(unsupportedMessage)) {}

void IsolatedSeatManager::refreshStatus() {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    status_ = unsupportedStatus(unsupportedMessage);
    emitIfChanged();
}

void IsolatedSeatManager::startSetupAndInstall() {
    ORVANE_DCHECK(mainQueue_->isCurrent());
    status_ = unsupportedStatus(unsupportedHardwareText);
    emitIfChanged();
}

void IsolatedSeatManager::startTask() {
    mainQueue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        const std::string message = "启动独立席位失败：" + std::string(unsupportedHardwareText);
        self->status_.state = IsolatedSeatState::error;
        self->status_.statusMessage = message;
        self->log(message);
        self->emitIfChanged();
    });
}

void IsolatedSeatManager::performAction(IsolatedSeatAction action) {
    switch (action) {
        case IsolatedSeatAction::start: return startTask();
        case IsolatedSeatAction::suspend: return suspend();
        case IsolatedSeatAction::stop: return stop();
        case IsolatedSeatAction::togglePreviewWindow: return setPreviewWindowVisible(!isPreviewVisible());
        case IsolatedSeatAction::clearIPSWCache:
            // No restore image is ever cached here: nothing is freed.
            log("已清理 macOS IPSW 缓存，释放 0.00 GB 空间。");
            return refreshStatus();
        case IsolatedSeatAction::setupAndInstall: return startSetupAndInstall();
    }
}

void IsolatedSeatManager::suspend() { refreshStatus(); }

void IsolatedSeatManager::stop() { refreshStatus(); }

void IsolatedSeatManager::setPreviewWindowVisible(bool) { refreshStatus(); }

void IsolatedSeatManager::setOnGuestPushControl(std::function<void(const ControlMessage&)>) {}

void IsolatedSeatManager::setOnCaptureGeometryChanged(std::function<void()>) {}

bool IsolatedSeatManager::sendInputEventToGuest(ByteView) { return false; }

void IsolatedSeatManager::injectIntoSeatView(const InputEvent&) {}

void IsolatedSeatManager::releaseSeatViewInputs() {}

void IsolatedSeatManager::emitIfChanged() {
    if (lastEmittedStatus_ == status_) return;
    lastEmittedStatus_ = status_;
    if (onStatusChanged) onStatusChanged(status_);
}

void IsolatedSeatManager::log(const std::string& message) const {
    if (onLog) onLog("[独立席位] " + message);
}

}  // namespace orvane
