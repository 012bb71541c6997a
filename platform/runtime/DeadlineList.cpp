#include "platform/runtime/DeadlineList.h"

#include <limits>
#include <utility>

namespace orvane {

DeadlineList::Added DeadlineList::add(uint64_t deadlineNs, Action action) {
    const Key key{deadlineNs, nextNumber_++};
    Actions::iterator inserted;
    if (spareNodes_.empty()) {
        inserted = actions_.emplace(key, std::move(action)).first;
    } else {
        auto node = std::move(spareNodes_.back());
        spareNodes_.pop_back();
        node.key() = key;
        node.mapped() = std::move(action);
        inserted = actions_.insert(std::move(node)).position;
    }
    return Added{DeadlineId{key.first, key.second}, inserted == actions_.begin()};
}

DeadlineList::Action DeadlineList::remove(DeadlineId id) {
    auto node = actions_.extract(Key{id.deadlineNs, id.number});
    return node.empty() ? Action{} : recycle(std::move(node));
}

DeadlineList::Action DeadlineList::recycle(Actions::node_type node) {
    Action action = std::move(node.mapped());
    node.mapped().reset();
    if (spareNodes_.capacity() == 0) {
        spareNodes_.reserve(maxSpareNodes);  // once, rather than growing a few times per list
    }
    if (spareNodes_.size() < maxSpareNodes) {
        spareNodes_.push_back(std::move(node));
    }
    return action;
}

std::vector<DeadlineList::Action> DeadlineList::takeDue(uint64_t nowNs) {
    std::vector<Action> due;
    takeDue(nowNs, due);
    return due;
}

void DeadlineList::takeDue(uint64_t nowNs, std::vector<Action>& due) {
    while (!actions_.empty() && earliest() <= nowNs) {
        due.push_back(recycle(actions_.extract(actions_.begin())));
    }
}

std::vector<DeadlineList::Action> DeadlineList::takeAll() { return takeDue(std::numeric_limits<uint64_t>::max()); }

}  // namespace orvane
