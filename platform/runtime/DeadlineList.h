#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace orvane {

// The pending deadlines of a DeadlineScheduler and their actions, earliest
// first; equal deadlines keep the order they were added in. Both runtimes keep
// their deadlines in one, under their own lock: it is not thread-safe itself.
class DeadlineList {
public:
    using Action = std::function<void()>;

    // True when the new deadline is now the earliest, so a waiter sleeping
    // until the previous earliest must wake up and re-arm.
    bool add(uint64_t deadlineNs, Action action);

    bool empty() const { return actions_.empty(); }
    // The earliest deadline; the list must not be empty.
    uint64_t earliest() const { return actions_.begin()->first.first; }

    // Removes every action due at `nowNs` and returns them in order. The
    // caller runs (or drops) them outside its lock.
    std::vector<Action> takeDue(uint64_t nowNs);
    // Removes every action, as at shutdown.
    std::vector<Action> takeAll();

private:
    using Key = std::pair<uint64_t, uint64_t>; // (deadline, insertion number)

    std::map<Key, Action> actions_;
    uint64_t nextNumber_ = 0;
};

} // namespace orvane
