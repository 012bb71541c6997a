#include "platform/runtime/DeadlineList.h"

#include <limits>

namespace orvane {

DeadlineList::Added DeadlineList::add(uint64_t deadlineNs, Action action) {
    const Key key{deadlineNs, nextNumber_++};
    const auto inserted = actions_.emplace(key, std::move(action)).first;
    return Added{DeadlineId{key.first, key.second}, inserted == actions_.begin()};
}

DeadlineList::Action DeadlineList::remove(DeadlineId id) {
    auto node = actions_.extract(Key{id.deadlineNs, id.number});
    return node.empty() ? Action{} : std::move(node.mapped());
}

std::vector<DeadlineList::Action> DeadlineList::takeDue(uint64_t nowNs) {
    std::vector<Action> due;
    takeDue(nowNs, due);
    return due;
}

void DeadlineList::takeDue(uint64_t nowNs, std::vector<Action>& due) {
    while (!actions_.empty() && earliest() <= nowNs) {
        due.push_back(std::move(actions_.extract(actions_.begin()).mapped()));
    }
}

std::vector<DeadlineList::Action> DeadlineList::takeAll() { return takeDue(std::numeric_limits<uint64_t>::max()); }

}  // namespace orvane
