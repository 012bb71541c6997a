#include "host/server/PendingSessionTable.h"

#include <algorithm>
#include <utility>

namespace orvane {

std::vector<std::shared_ptr<HostSessionInterface>> PendingSessionTable::admit(
    std::shared_ptr<HostSessionInterface> session) {
    addWithoutTrim(std::move(session));
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    while (order_.size() > limit) {
        const std::string oldest = std::move(order_.front());
        order_.pop_front();
        if (auto found = sessions_.find(oldest); found != sessions_.end()) {
            evicted.push_back(std::move(found->second));
            sessions_.erase(found);
        }
    }
    return evicted;
}

void PendingSessionTable::addWithoutTrim(std::shared_ptr<HostSessionInterface> session) {
    const std::string id = session->sessionID();
    sessions_[id] = std::move(session);
    order_.push_back(id);
}

void PendingSessionTable::remove(const std::string& sessionID) {
    sessions_.erase(sessionID);
    std::erase(order_, sessionID);
}

std::vector<std::shared_ptr<HostSessionInterface>> PendingSessionTable::takeAll() {
    std::vector<std::shared_ptr<HostSessionInterface>> taken;
    taken.reserve(sessions_.size());
    for (const auto& id : order_) {
        if (auto found = sessions_.find(id); found != sessions_.end()) {
            taken.push_back(std::move(found->second));
            sessions_.erase(found);
        }
    }
    order_.clear();
    return taken;
}

}  // namespace orvane
