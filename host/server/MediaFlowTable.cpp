#include "host/server/MediaFlowTable.h"

#include <algorithm>
#include <utility>

namespace orvane {

std::vector<std::shared_ptr<UdpFlow>> MediaFlowTable::admit(std::shared_ptr<UdpFlow> flow,
                                                            std::chrono::nanoseconds now) {
    const UdpFlow* added = flow.get();
    flows_[added] = {std::move(flow), now};
    std::vector<std::shared_ptr<UdpFlow>> removed;
    pruneIdleExcept(added, now, removed);
    if (flows_.size() <= capacity) return removed;

    // At most capacity + 1 entries here, so the sort is of 32 at most.
    std::vector<std::pair<std::chrono::nanoseconds, const UdpFlow*>> others;
    others.reserve(flows_.size());
    for (const auto& [key, entry] : flows_) {
        if (key != added && !isLive(entry, now)) others.emplace_back(entry.lastSeen, key);
    }
    std::ranges::sort(others);
    const size_t excess = flows_.size() - capacity;
    for (size_t i = 0; i < excess && i < others.size(); ++i) {
        auto found = flows_.find(others[i].second);
        removed.push_back(std::move(found->second.flow));
        flows_.erase(found);
    }
    if (flows_.size() > capacity) {
        // Every other flow is live: the stranger gives way.
        auto found = flows_.find(added);
        removed.push_back(std::move(found->second.flow));
        flows_.erase(found);
    }
    return removed;
}

bool MediaFlowTable::touch(const UdpFlow* flow, std::chrono::nanoseconds now) {
    auto found = flows_.find(flow);
    if (found == flows_.end()) return false;
    found->second.lastSeen = now;
    return true;
}

void MediaFlowTable::vouch(const UdpFlow* flow, std::chrono::nanoseconds now) {
    if (auto found = flows_.find(flow); found != flows_.end()) found->second.lastVouched = now;
}

bool MediaFlowTable::remove(const UdpFlow* flow) { return flows_.erase(flow) > 0; }

std::vector<std::shared_ptr<UdpFlow>> MediaFlowTable::pruneIdle(std::chrono::nanoseconds now) {
    std::vector<std::shared_ptr<UdpFlow>> removed;
    pruneIdleExcept(nullptr, now, removed);
    return removed;
}

std::vector<std::shared_ptr<UdpFlow>> MediaFlowTable::takeAll() {
    std::vector<std::shared_ptr<UdpFlow>> taken;
    taken.reserve(flows_.size());
    for (auto& [key, entry] : flows_) taken.push_back(std::move(entry.flow));
    flows_.clear();
    return taken;
}

void MediaFlowTable::pruneIdleExcept(const UdpFlow* kept, std::chrono::nanoseconds now,
                                     std::vector<std::shared_ptr<UdpFlow>>& removed) {
    std::erase_if(flows_, [&](auto& item) {
        auto& [key, entry] = item;
        if (key == kept || now - entry.lastSeen <= idleLimit) return false;
        removed.push_back(std::move(entry.flow));
        return true;
    });
}

}  // namespace orvane
