#include "host/dashboard/DashboardFeed.h"

#include <algorithm>

namespace orvane {

void DashboardFeed::notifyLocked() {
    ++revision_;
    for (const auto& waiter : waiters_) waiter->notify();
}

void DashboardFeed::publishState(std::string json) {
    std::lock_guard lock(mutex_);
    if (json == state_) return;
    state_ = std::move(json);
    ++stateRevision_;
    notifyLocked();
}

void DashboardFeed::publishPage(const std::string& pageID, std::string json) {
    std::lock_guard lock(mutex_);
    auto& page = pages_[pageID];
    if (page.revision != 0 && page.json == json) return;
    page.json = std::move(json);
    page.revision = ++pageRevisionCounter_;
    notifyLocked();
}

void DashboardFeed::removePage(const std::string& pageID) {
    std::lock_guard lock(mutex_);
    pages_.erase(pageID);
}

void DashboardFeed::publishTelemetry(std::string json) {
    std::lock_guard lock(mutex_);
    if (json == telemetry_) return;
    telemetry_ = std::move(json);
    ++telemetryRevision_;
    notifyLocked();
}

void DashboardFeed::appendLogLines(std::vector<LogLine> lines) {
    if (lines.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& line : lines) log_.push_back(std::move(line));
    while (log_.size() > logCapacity) log_.pop_front();
    notifyLocked();
}

void DashboardFeed::resetLog(std::vector<LogLine> lines) {
    std::lock_guard lock(mutex_);
    log_.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    while (log_.size() > logCapacity) log_.pop_front();
    ++logEpoch_;
    notifyLocked();
}

void DashboardFeed::publishPairing(std::string link, std::optional<Bytes> qrPng) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
    qrPng_ = std::move(qrPng);
    notifyLocked();
}

void DashboardFeed::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notifyLocked();
}

bool DashboardFeed::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string DashboardFeed::logArrayLocked(uint64_t afterID) const {
    // Lines are in increasing id order: find the first one after the cursor
    // from the back, so a stream that keeps up pays for the new lines only.
    auto first = log_.end();
    while (first != log_.begin() && std::prev(first)->id > afterID) --first;
    std::string array = "[";
    for (auto it = first; it != log_.end(); ++it) {
        if (array.size() > 1) array += ',';
        array += it->json;
    }
    array += ']';
    return array;
}

std::string DashboardFeed::stateDocumentLocked(const std::string& pageID) const {
    const auto page = pages_.find(pageID);
    return "{\"global\":" + state_ + ",\"page\":" + (page == pages_.end() ? "null" : page->second.json) + "}";
}

DashboardFeed::Pending DashboardFeed::takePending(const std::string& pageID, Cursor& cursor) const {
    std::lock_guard lock(mutex_);
    Pending pending;
    const auto page = pages_.find(pageID);
    const uint64_t pageRevision = page == pages_.end() ? 0 : page->second.revision;
    if (cursor.stateRevision != stateRevision_ || cursor.pageRevision != pageRevision) {
        pending.state = stateDocumentLocked(pageID);
        cursor.stateRevision = stateRevision_;
        cursor.pageRevision = pageRevision;
    }
    if (cursor.telemetryRevision != telemetryRevision_) {
        pending.telemetry = telemetry_;
        cursor.telemetryRevision = telemetryRevision_;
    }
    const uint64_t lastID = log_.empty() ? 0 : log_.back().id;
    if (cursor.logEpoch != logEpoch_) {
        pending.logReset = logArrayLocked(0);
        cursor.logEpoch = logEpoch_;
    } else if (lastID > cursor.lastLogID) {
        pending.logAppend = logArrayLocked(cursor.lastLogID);
    }
    cursor.lastLogID = std::max(cursor.lastLogID, lastID);
    if (pending.logReset) cursor.lastLogID = lastID;
    return pending;
}

std::string DashboardFeed::stateDocument(const std::string& pageID) const {
    std::lock_guard lock(mutex_);
    return stateDocumentLocked(pageID);
}

std::string DashboardFeed::link() const {
    std::lock_guard lock(mutex_);
    return link_;
}

std::optional<Bytes> DashboardFeed::qrPng() const {
    std::lock_guard lock(mutex_);
    return qrPng_;
}

uint64_t DashboardFeed::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

void DashboardFeed::addWaiter(const std::shared_ptr<ThreadSignal>& signal) {
    std::lock_guard lock(mutex_);
    waiters_.push_back(signal);
}

void DashboardFeed::removeWaiter(const std::shared_ptr<ThreadSignal>& signal) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, signal);
}

}  // namespace orvane
