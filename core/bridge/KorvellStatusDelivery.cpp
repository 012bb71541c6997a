#include "core/bridge/KorvellStatusDelivery.h"

#include <algorithm>
#include <utility>

namespace orvane {

void KorvellStatusDelivery::deliver(Numbered status, Receiver receiver) {
    {
        std::lock_guard guard(lock_);
        if (status.number <= deliveredNumber_) return;  // a newer one went out first
        auto at = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& pending) { return pending.status.number > status.number; });
        pending_.insert(at, {std::move(status), std::move(receiver)});
        // Whoever delivers now (another thread, or this one further up its
        // stack when a receiver published) delivers this one too.
        if (std::exchange(delivering_, true)) return;
    }
    for (;;) {
        Pending next;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty()) {
                delivering_ = false;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
            deliveredNumber_ = next.status.number;
        }
        if (next.receiver) next.receiver(next.status.status);
    }
}

uint64_t KorvellStatusDelivery::deliveredNumber() const {
    std::lock_guard guard(lock_);
    return deliveredNumber_;
}

}  // namespace orvane
