#include "core/designkit/OVKeycapRepeater.h"

#include "core/common/Check.h"

namespace orvane {

std::shared_ptr<OVKeycapRepeater> OVKeycapRepeater::make(std::shared_ptr<SerialQueue> queue,
                                                         std::function<void()> action) {
    return make(std::move(queue), std::move(action), Timing{});
}

std::shared_ptr<OVKeycapRepeater> OVKeycapRepeater::make(std::shared_ptr<SerialQueue> queue,
                                                         std::function<void()> action, Timing timing) {
    return std::make_shared<OVKeycapRepeater>(Passkey{}, std::move(queue), std::move(action), timing);
}

OVKeycapRepeater::OVKeycapRepeater(Passkey, std::shared_ptr<SerialQueue> queue, std::function<void()> action,
                                   Timing timing)
    : queue_(std::move(queue)), action_(std::move(action)), timing_(timing) {}

void OVKeycapRepeater::pressStart() {
    ORVANE_DCHECK(queue_->isCurrent());
    if (isPressing_) return;
    isPressing_ = true;
    action_();
    if (repeatTask_) repeatTask_->cancel();
    scheduleRepeat(timing_.firstRepeat);
}

void OVKeycapRepeater::pressEnd() {
    ORVANE_DCHECK(queue_->isCurrent());
    isPressing_ = false;
    if (repeatTask_) repeatTask_->cancel();
    repeatTask_.reset();
}

void OVKeycapRepeater::accessibilityAction() {
    ORVANE_DCHECK(queue_->isCurrent());
    action_();
}

// Each firing schedules the next, so the firings fall at 0.34 s, 0.412 s …
// after touch-down on an exact clock.
void OVKeycapRepeater::scheduleRepeat(std::chrono::nanoseconds delay) {
    repeatTask_ = OVCancellableWait::after(*queue_, delay, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->action_();
        self->scheduleRepeat(self->timing_.repeatEvery);
    });
}

}  // namespace orvane
