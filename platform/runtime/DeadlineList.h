#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/runtime/DeadlineScheduler.h"

namespace orvane {

// The pending deadlines of a DeadlineScheduler and their actions, earliest
// first; equal deadlines keep the order they were added in. Both runtimes keep
// their deadlines in one, under their own lock: it is not thread-safe itself.
class DeadlineList {
  public:
    using Action = DeadlineAction;

    struct Added {
        DeadlineId id;
        // The new deadline is now the earliest, so a waiter sleeping until the
        // previous earliest must wake up and re-arm.
        bool isEarliest = false;
    };
    Added add(uint64_t deadlineNs, Action action);
    // Removes a pending deadline and hands its action back, so that the caller
    // releases it outside its lock; an empty action when there was none.
    Action remove(DeadlineId id);

    bool empty() const { return actions_.empty(); }
    size_t size() const { return actions_.size(); }
    // The earliest deadline; the list must not be empty.
    uint64_t earliest() const { return actions_.begin()->first.first; }

    // Removes every action due at `nowNs` and returns them in order. The
    // caller runs (or drops) them outside its lock.
    std::vector<Action> takeDue(uint64_t nowNs);
    // The same, appended to `due`, so that a caller releasing deadlines
    // over and over reuses one buffer.
    void takeDue(uint64_t nowNs, std::vector<Action>& due);
    // Removes every action, as at shutdown.
    std::vector<Action> takeAll();

  private:
    using Key = std::pair<uint64_t, uint64_t>;  // (deadline, insertion number)
    using Actions = std::map<Key, Action>;

    // Takes the action out of a reached or withdrawn entry and keeps the
    // entry's node for a later add: on virtual time deadlines come and go by
    // the thousand a second, and a node each would be an allocation each.
    Action recycle(Actions::node_type node);

    // Few are kept: enough for a burst of deadlines, bounded whatever the peak.
    static constexpr size_t maxSpareNodes = 64;

    Actions actions_;
    std::vector<Actions::node_type> spareNodes_;
    uint64_t nextNumber_ = 1;
};

}  // namespace orvane
