#include "core/designkit/OVInlineConfirm.h"

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<OVInlineConfirm> OVInlineConfirm::make(std::shared_ptr<SerialQueue> queue,
                                                       std::function<void()> onConfirm) {
    return std::make_shared<OVInlineConfirm>(Passkey{}, std::move(queue), std::move(onConfirm));
}

OVInlineConfirm::OVInlineConfirm(Passkey, std::shared_ptr<SerialQueue> queue, std::function<void()> onConfirm)
    : queue_(std::move(queue)), onConfirm_(std::move(onConfirm)) {}

void OVInlineConfirm::arm() {
    ORVANE_DCHECK(queue_->isCurrent());
    isArmed_ = true;
    if (revertTask_) revertTask_->cancel();
    revertTask_ = OVCancellableWait::after(*queue_, revertDelay, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->isArmed_ = false;
        self->revertTask_.reset();
        if (self->onRevert) self->onRevert();
    });
}

void OVInlineConfirm::confirm() {
    ORVANE_DCHECK(queue_->isCurrent());
    dropRevertTask();
    isArmed_ = false;
    onConfirm_();
}

void OVInlineConfirm::cancel() {
    ORVANE_DCHECK(queue_->isCurrent());
    dropRevertTask();
    isArmed_ = false;
}

void OVInlineConfirm::disappear() {
    ORVANE_DCHECK(queue_->isCurrent());
    dropRevertTask();
}

void OVInlineConfirm::dropRevertTask() {
    if (revertTask_) revertTask_->cancel();
    revertTask_.reset();
}

}  // namespace orvane
