#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "core/bridge/KorvellBridgeStatus.h"

namespace orvane {

// Hands the bridge's numbered status snapshots to their receivers in number
// order, never an older one after a newer, from whichever threads publish
// them. Numbering the snapshots is the server's (under its lock); this class
// only orders their delivery.
//
// One caller delivers at a time, outside the lock: a snapshot published while
// another thread delivers (or by a receiver, further up the same stack) is
// queued and delivered by that caller, so no receiver is ever re-entered.
class KorvellStatusDelivery {
  public:
    using Receiver = std::function<void(const KorvellBridgeStatus& status)>;

    struct Numbered {
        uint64_t number = 0;
        KorvellBridgeStatus status{};
    };

    // Delivers `status` to `receiver` (when set) unless a newer one went out already.
    void deliver(Numbered status, Receiver receiver);

    // The number of the last snapshot delivered; 0 before the first.
    uint64_t deliveredNumber() const;

  private:
    struct Pending {
        Numbered status{};
        Receiver receiver{};
    };

    mutable std::mutex lock_;
    // Guarded by lock_.
    std::deque<Pending> pending_;  // by number
    bool delivering_ = false;
    uint64_t deliveredNumber_ = 0;
};

}  // namespace orvane
