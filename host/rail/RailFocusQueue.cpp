#include "host/rail/RailFocusQueue.h"

#include <utility>

#include "core/common/TextUtilities.h"

namespace orvane {

std::shared_ptr<RailFocusQueue> RailFocusQueue::create(std::shared_ptr<SerialQueue> queue,
                                                       std::weak_ptr<Focuser> focuser) {
    return std::make_shared<RailFocusQueue>(Passkey{}, std::move(queue), std::move(focuser));
}

RailFocusQueue::RailFocusQueue(Passkey, std::shared_ptr<SerialQueue> queue, std::weak_ptr<Focuser> focuser)
    : queue_(std::move(queue)), focuser_(std::move(focuser)) {}

uint64_t RailFocusQueue::currentSequence() const {
    std::lock_guard guard(lock_);
    return state_.latestFocusSeq;
}

uint64_t RailFocusQueue::enqueueFocus(const std::string& id, FocusCompletion onCompleted,
                                      std::function<void()> onSettled) {
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(id);
    bool startWorker = false;
    uint64_t sequence = 0;
    {
        std::lock_guard guard(lock_);
        if (trimmed.empty()) return state_.latestFocusSeq;
        state_.pendingFocusID = std::string(trimmed);
        state_.pendingFocusOnCompleted = std::move(onCompleted);
        state_.pendingFocusOnSettled = std::move(onSettled);
        state_.pendingStepDelta = 0;
        state_.pendingStepFallback = nullptr;
        sequence = ++state_.latestFocusSeq;
        startWorker = !std::exchange(state_.workerScheduled, true);
    }
    startWorkerIf(startWorker);
    return sequence;
}

void RailFocusQueue::enqueueStep(int delta, std::function<void()> fallbackOnNil) {
    if (delta == 0) return;
    bool startWorker = false;
    {
        std::lock_guard guard(lock_);
        state_.pendingFocusID.reset();
        state_.pendingFocusOnCompleted = nullptr;
        state_.pendingFocusOnSettled = nullptr;
        state_.pendingStepDelta += delta > 0 ? 1 : -1;
        state_.pendingStepFallback = std::move(fallbackOnNil);
        ++state_.latestFocusSeq;
        startWorker = !std::exchange(state_.workerScheduled, true);
    }
    startWorkerIf(startWorker);
}

void RailFocusQueue::runWorker() {
    const auto focuser = focuser_.lock();
    if (!focuser) return;
    for (;;) {
        std::optional<std::string> id;
        FocusCompletion onCompleted;
        std::function<void()> onSettled;
        int64_t delta = 0;
        std::function<void()> fallback;
        uint64_t seq = 0;
        {
            std::lock_guard guard(lock_);
            if (!state_.pendingFocusID && state_.pendingStepDelta == 0) {
                state_.workerScheduled = false;
                return;
            }
            id = std::exchange(state_.pendingFocusID, std::nullopt);
            onCompleted = std::exchange(state_.pendingFocusOnCompleted, nullptr);
            onSettled = std::exchange(state_.pendingFocusOnSettled, nullptr);
            delta = std::exchange(state_.pendingStepDelta, 0);
            fallback = std::exchange(state_.pendingStepFallback, nullptr);
            seq = state_.latestFocusSeq;
        }
        const std::weak_ptr<RailFocusQueue> weak = weak_from_this();
        const auto stillCurrent = [weak, seq] {
            const auto requests = weak.lock();
            return requests && requests->currentSequence() == seq;
        };
        const std::function<bool()> shouldAbort = [stillCurrent] { return !stillCurrent(); };
        if (id) {
            std::function<void()> settled;
            if (onSettled) {
                settled = [stillCurrent, onSettled = std::move(onSettled)] {
                    if (stillCurrent()) onSettled();
                };
            }
            const auto item = focuser->focusWindow(*id, shouldAbort, std::move(settled));
            if (stillCurrent() && onCompleted) {
                onCompleted(item, item ? std::optional(focuser->currentLockedSnapshotOrLive()) : std::nullopt);
            }
        } else {
            const auto item = focuser->stepWindow(delta, shouldAbort);
            if (!item && stillCurrent() && fallback) fallback();
        }
    }
}

void RailFocusQueue::startWorkerIf(bool start) {
    if (!start) return;
    queue_->async([weak = weak_from_this()] {
        if (auto requests = weak.lock()) requests->runWorker();
    });
}

}  // namespace orvane
