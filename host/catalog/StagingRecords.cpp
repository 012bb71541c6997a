#include "host/catalog/StagingRecords.h"

#include <algorithm>

namespace orvane {

void StagingRecords::remember(uint32_t windowID, int32_t pid, const std::string& bundleID, const Rect& frame,
                              bool isSpawned) {
    frames_.try_emplace(windowID, frame);
    pids_[windowID] = pid;
    bundleIDs_[windowID] = bundleID;
    auto parked = parked_.find(bundleID);
    if (parked != parked_.end() && std::ranges::find(parked->second, windowID) != parked->second.end()) {
        std::erase(parked->second, windowID);
        spawned_.insert(windowID);
    } else if (isSpawned) {
        spawned_.insert(windowID);
    }
}

void StagingRecords::rememberMovedOntoStage(uint32_t windowID, int32_t pid, const std::string& bundleID,
                                            const Rect& frame) {
    frames_.try_emplace(windowID, frame);
    pids_[windowID] = pid;
    bundleIDs_[windowID] = bundleID;
    spawned_.insert(windowID);
}

void StagingRecords::notePlaced(uint32_t windowID, const Rect& frame) {
    if (frames_.contains(windowID)) placed_[windowID] = frame;
}

void StagingRecords::forget(uint32_t windowID) {
    frames_.erase(windowID);
    placed_.erase(windowID);
    pids_.erase(windowID);
    bundleIDs_.erase(windowID);
    spawned_.erase(windowID);
}

void StagingRecords::unpark(uint32_t windowID, const std::string& bundleID) {
    auto parked = parked_.find(bundleID);
    if (parked != parked_.end()) std::erase(parked->second, windowID);
}

std::optional<StagingRecords::Entry> StagingRecords::entry(uint32_t windowID) const {
    auto frame = frames_.find(windowID);
    if (frame == frames_.end()) return std::nullopt;
    Entry entry{.frame = frame->second, .spawned = spawned_.contains(windowID)};
    if (auto placed = placed_.find(windowID); placed != placed_.end()) entry.placed = placed->second;
    if (auto pid = pids_.find(windowID); pid != pids_.end()) entry.pid = pid->second;
    if (auto bundle = bundleIDs_.find(windowID); bundle != bundleIDs_.end()) entry.bundleID = bundle->second;
    return entry;
}

void StagingRecords::restore(uint32_t windowID, const Entry& entry) {
    forget(windowID);
    frames_[windowID] = entry.frame;
    if (entry.placed) placed_[windowID] = *entry.placed;
    if (entry.pid) pids_[windowID] = *entry.pid;
    if (entry.bundleID) bundleIDs_[windowID] = *entry.bundleID;
    if (entry.spawned) spawned_.insert(windowID);
}

void StagingRecords::apply(const std::vector<StagedWindowRecord>& records) {
    for (const auto& record : records) {
        frames_[record.windowID] = Rect{record.x, record.y, record.width, record.height};
        pids_[record.windowID] = record.pid;
        bundleIDs_[record.windowID] = record.bundleID;
        if (record.isSpawned.value_or(false)) spawned_.insert(record.windowID);
        placed_.erase(record.windowID);
        if (const auto& placed = record.placed) {
            placed_[record.windowID] = Rect{placed->x, placed->y, placed->width, placed->height};
        }
    }
}

std::vector<StagedWindowRecord> StagingRecords::records() const {
    std::vector<StagedWindowRecord> records;
    records.reserve(frames_.size());
    for (const auto& [windowID, frame] : frames_) {
        const auto pid = pids_.find(windowID);
        const auto bundle = bundleIDs_.find(windowID);
        records.push_back({.windowID = windowID,
                           .pid = pid == pids_.end() ? 0 : pid->second,
                           .bundleID = bundle == bundleIDs_.end() ? std::string() : bundle->second,
                           .x = frame.x,
                           .y = frame.y,
                           .width = frame.width,
                           .height = frame.height,
                           .isSpawned = spawned_.contains(windowID)});
        if (const auto placed = placed_.find(windowID); placed != placed_.end()) {
            const Rect& at = placed->second;
            records.back().placed = StagedFrame{.x = at.x, .y = at.y, .width = at.width, .height = at.height};
        }
    }
    return records;
}

std::vector<RestorePlanEntry> StagingRecords::takeRestorePlan(const std::set<uint32_t>& excludingWindowIDs,
                                                              bool includingSpawned,
                                                              const std::set<std::string>& excludingBundleIDs) {
    std::vector<RestorePlanEntry> plan;
    for (const auto& [windowID, frame] : frames_) {
        if (excludingWindowIDs.contains(windowID)) continue;
        const bool spawned = spawned_.contains(windowID);
        if (spawned && !includingSpawned) continue;
        RestorePlanEntry entry{.windowID = windowID, .frame = frame, .spawned = spawned};
        if (auto bundle = bundleIDs_.find(windowID); bundle != bundleIDs_.end()) {
            if (excludingBundleIDs.contains(bundle->second)) continue;
            entry.bundleID = bundle->second;
        }
        if (auto pid = pids_.find(windowID); pid != pids_.end()) entry.pid = pid->second;
        if (auto placed = placed_.find(windowID); placed != placed_.end()) entry.placed = placed->second;
        plan.push_back(std::move(entry));
    }
    for (const auto& entry : plan) {
        forget(entry.windowID);
        if (!entry.spawned || !entry.bundleID || entry.bundleID->empty()) continue;
        auto& parked = parked_[*entry.bundleID];
        if (std::ranges::find(parked, entry.windowID) == parked.end()) parked.push_back(entry.windowID);
    }
    return plan;
}

std::vector<uint32_t> StagingRecords::movedWindowIDs() const {
    std::vector<uint32_t> ids;
    ids.reserve(frames_.size());
    for (const auto& [windowID, frame] : frames_) ids.push_back(windowID);
    return ids;
}

std::vector<uint32_t> StagingRecords::parked(const std::string& bundleID) const {
    auto found = parked_.find(bundleID);
    return found == parked_.end() ? std::vector<uint32_t>() : found->second;
}

}  // namespace orvane
