#include "host/server/PendingSessionTable.h"

#include <utility>

namespace orvane {

namespace {

// A session is heard from once, when it is filed; the ledger's filing order
// then makes the longest silent the oldest.
constexpr MonotonicTime filedAt{};

}  // namespace

PendingSessionTable::PendingSessionTable(size_t perSourceLimit)
    : ledger_({.capacity = limit, .perSourceLimit = perSourceLimit}) {}

std::vector<std::shared_ptr<HostSessionInterface>> PendingSessionTable::admit(
    std::shared_ptr<HostSessionInterface> session, std::string source) {
    const std::string id = session->sessionID();
    sessions_[id] = std::move(session);
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    for (const auto& old : ledger_.admit(id, std::move(source), filedAt)) {
        evicted.push_back(std::move(sessions_.at(old)));
        sessions_.erase(old);
    }
    return evicted;
}

void PendingSessionTable::addWithoutTrim(std::shared_ptr<HostSessionInterface> session, std::string source) {
    const std::string id = session->sessionID();
    ledger_.addWithoutTrim(id, std::move(source), filedAt);
    sessions_[id] = std::move(session);
}

void PendingSessionTable::remove(const std::string& sessionID) {
    ledger_.remove(sessionID);
    sessions_.erase(sessionID);
}

std::vector<std::shared_ptr<HostSessionInterface>> PendingSessionTable::takeAll() {
    std::vector<std::shared_ptr<HostSessionInterface>> taken;
    for (const auto& id : ledger_.takeAll()) taken.push_back(std::move(sessions_.at(id)));
    sessions_.clear();
    return taken;
}

}  // namespace orvane
