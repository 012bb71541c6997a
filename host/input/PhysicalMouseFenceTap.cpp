// The fence's event tap: starting and stopping it on the fence's queue, and
// each tapped event on the desktop's event thread.
#include <utility>

#include "host/input/PhysicalMouseFence.h"

namespace orvane {

void PhysicalMouseFence::startEventTapIfNeeded() {
    if (!parts_.accessibility->isProcessTrusted()) return;
    uint64_t generation = 0;
    {
        std::lock_guard guard(lifecycleLock_);
        if (isStartingTap_ || eventTap_) return;
        isStartingTap_ = true;
        generation = ++tapGeneration_;
    }
    tapQueue_->async([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->runEventTap(generation);
    });
}

void PhysicalMouseFence::runEventTap(uint64_t generation) {
    // The handler holds the fence weakly, so the tap never keeps it alive.
    auto tap = parts_.eventTaps->createSessionTap(SystemEventMask::fromBits(MouseFencePolicy::tapMask),
                                                  [weak = weak_from_this()](SystemEvent& event) {
                                                      if (auto self = weak.lock()) self->handleTappedEvent(event);
                                                  });
    if (!tap) {
        {
            std::lock_guard guard(lifecycleLock_);
            if (tapGeneration_ == generation) isStartingTap_ = false;
        }
        setTapActive(false);
        return;
    }
    {
        std::lock_guard guard(lifecycleLock_);
        if (tapGeneration_ != generation) {
            tap->invalidate();  // a stop came while the tap was made
            return;
        }
        eventTap_ = tap;
        isStartingTap_ = false;
    }
    tap->setEnabled(true);
    setTapActive(true);
    bool current = false;
    {
        std::lock_guard guard(lifecycleLock_);
        current = tapGeneration_ == generation;
    }
    // A stop between the store and the flag has already cleared it; set it
    // back so the later call wins.
    if (!current) return setTapActive(false);
    publishActiveState();
}

void PhysicalMouseFence::stopEventTap() {
    std::shared_ptr<EventTap> tap;
    {
        std::lock_guard guard(lifecycleLock_);
        ++tapGeneration_;
        isStartingTap_ = false;
        tap = std::move(eventTap_);
        eventTap_.reset();
    }
    if (tap) {
        tap->setEnabled(false);
        tap->invalidate();
    }
    setTapActive(false);
}

void PhysicalMouseFence::handleTappedEvent(SystemEvent& event) {
    if (event.type == SystemEventType::tapDisabledByTimeout || event.type == SystemEventType::tapDisabledByUserInput) {
        std::shared_ptr<EventTap> tap;
        {
            std::lock_guard guard(lifecycleLock_);
            tap = eventTap_;
        }
        if (tap) tap->setEnabled(true);
        return;
    }
    MouseFencePolicy::TapDecision decision;
    {
        std::lock_guard guard(stateLock_);
        decision = MouseFencePolicy::handleEvent(state_, event);
    }
    if (decision.physicalActivity) {
        std::shared_ptr<const std::function<void()>> callback;
        {
            std::lock_guard guard(callbackLock_);
            callback = onPhysicalMouseActivity_;
        }
        if (callback && *callback) (*callback)();
    }
    if (!decision.moveTo) return;
    event.location = *decision.moveTo;
    if (decision.warp) parts_.poster->warpPointer(*decision.moveTo, true);
}

}  // namespace orvane
