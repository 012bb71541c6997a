#include "platform/runtime/DeadlineList.h"

#include <limits>

namespace orvane {

bool DeadlineList::add(uint64_t deadlineNs, Action action)
{
    const auto inserted = actions_.emplace(Key{deadlineNs, nextNumber_++}, std::move(action)).first;
    return inserted == actions_.begin();
}

std::vector<DeadlineList::Action> DeadlineList::takeDue(uint64_t nowNs)
{
    std::vector<Action> due;
    while (!actions_.empty() && earliest() <= nowNs) {
        due.push_back(std::move(actions_.extract(actions_.begin()).mapped()));
    }
    return due;
}

std::vector<DeadlineList::Action> DeadlineList::takeAll() { return takeDue(std::numeric_limits<uint64_t>::max()); }

} // namespace orvane
