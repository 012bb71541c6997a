#include "host/server/PendingSessionTable.h"

#include <algorithm>
#include <utility>

namespace orvane {

PendingSessionTable::PendingSessionTable(size_t perSourceLimit)
    : perSourceLimit_(std::clamp<size_t>(perSourceLimit, 1, limit)) {}

bool PendingSessionTable::mayAdmit(const std::string& source) const {
    const auto found = perSource_.find(source);
    return found == perSource_.end() || found->second < perSourceLimit_;
}

std::vector<std::shared_ptr<HostSessionInterface>> PendingSessionTable::admit(
    std::shared_ptr<HostSessionInterface> session, std::string source) {
    addWithoutTrim(std::move(session), std::move(source));
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    while (sessions_.size() > limit) {
        const std::string id = nextToEvict();
        evicted.push_back(sessions_.at(id).session);
        remove(id);
    }
    return evicted;
}

std::string PendingSessionTable::nextToEvict() const {
    // Linear in the table, which holds a handful of sessions.
    std::string chosen;
    size_t chosenCount = 0;
    for (const auto& id : order_) {
        const auto found = sessions_.find(id);
        if (found == sessions_.end()) continue;
        const size_t count = perSource_.at(found->second.source);
        if (count > chosenCount) {
            chosen = id;
            chosenCount = count;
        }
    }
    return chosen;
}

void PendingSessionTable::addWithoutTrim(std::shared_ptr<HostSessionInterface> session, std::string source) {
    const std::string id = session->sessionID();
    remove(id);
    ++perSource_[source];
    sessions_[id] = Filed{.session = std::move(session), .source = std::move(source)};
    order_.push_back(id);
}

void PendingSessionTable::remove(const std::string& sessionID) {
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) return;
    if (auto count = perSource_.find(found->second.source); count != perSource_.end() && --count->second == 0) {
        perSource_.erase(count);
    }
    sessions_.erase(found);
    std::erase(order_, sessionID);
}

std::vector<std::shared_ptr<HostSessionInterface>> PendingSessionTable::takeAll() {
    std::vector<std::shared_ptr<HostSessionInterface>> taken;
    taken.reserve(sessions_.size());
    for (const auto& id : order_) {
        if (auto found = sessions_.find(id); found != sessions_.end())
            taken.push_back(std::move(found->second.session));
    }
    sessions_.clear();
    perSource_.clear();
    order_.clear();
    return taken;
}

}  // namespace orvane
