#include "core/security/AdmissionLedger.h"

#include <algorithm>

namespace orvane {

namespace {

int64_t ns(MonotonicTime time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

AdmissionLedger::AdmissionLedger(Params params)
    : params_{.capacity = std::max<size_t>(params.capacity, 1),
              .perSourceLimit = std::clamp<size_t>(params.perSourceLimit, 1, std::max<size_t>(params.capacity, 1)),
              .minimumSilence = std::max(params.minimumSilence, std::chrono::nanoseconds::zero())} {}

bool AdmissionLedger::mayAdmit(const std::string& source) const {
    const auto found = perSource_.find(source);
    return found == perSource_.end() || found->second < params_.perSourceLimit;
}

std::vector<std::string> AdmissionLedger::admit(const std::string& id, std::string source, MonotonicTime now) {
    addWithoutTrim(id, std::move(source), now);
    std::vector<std::string> evicted;
    while (entries_.size() > params_.capacity) {
        // The newcomer is the last filed and was just heard: it goes only
        // when no other entry may, being kept or not silent long enough.
        auto victim = longestSilent(now);
        if (!victim && contains(id)) victim = id;
        if (!victim) break;
        evicted.push_back(*victim);
        remove(*victim);
    }
    return evicted;
}

void AdmissionLedger::addWithoutTrim(const std::string& id, std::string source, MonotonicTime now) {
    remove(id);
    const SilenceKey silence{ns(now), nextFiling_++};
    ++perSource_[source];
    entries_[id] = Entry{.source = std::move(source), .silence = silence};
    evictable_[silence] = id;
    filed_[silence.second] = id;
}

void AdmissionLedger::heard(const std::string& id, MonotonicTime now) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    if (!entry.kept) evictable_.erase(entry.silence);
    entry.silence.first = ns(now);
    if (!entry.kept) evictable_[entry.silence] = id;
}

void AdmissionLedger::keep(const std::string& id) {
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.kept) return;
    evictable_.erase(found->second.silence);
    found->second.kept = true;
}

void AdmissionLedger::remove(const std::string& id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    const Entry& entry = found->second;
    if (auto count = perSource_.find(entry.source); count != perSource_.end() && --count->second == 0) {
        perSource_.erase(count);
    }
    if (!entry.kept) evictable_.erase(entry.silence);
    filed_.erase(entry.silence.second);
    entries_.erase(found);
}

std::vector<std::string> AdmissionLedger::takeAll() {
    std::vector<std::string> taken = order();
    entries_.clear();
    evictable_.clear();
    filed_.clear();
    perSource_.clear();
    return taken;
}

std::vector<std::string> AdmissionLedger::order() const {
    std::vector<std::string> ids;
    ids.reserve(filed_.size());
    for (const auto& [filing, id] : filed_) ids.push_back(id);
    return ids;
}

std::optional<std::string> AdmissionLedger::longestSilent(MonotonicTime now) const {
    if (evictable_.empty()) return std::nullopt;
    // The first in silence order is the longest silent: when it has not been
    // silent long enough, no other has.
    const auto& [silence, id] = *evictable_.begin();
    if (silence.first > ns(now) - params_.minimumSilence.count()) return std::nullopt;
    return id;
}

}  // namespace orvane
