#include "host/capture/PhysicalDisplayMirroring.h"

#include <algorithm>

namespace orvane {

namespace {

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

PhysicalDisplayMirroring::PhysicalDisplayMirroring(std::shared_ptr<const WindowServer> windowServer,
                                                   std::shared_ptr<DisplayConfiguration> displays)
    : windowServer_(std::move(windowServer)), displays_(std::move(displays)) {}

PhysicalDisplayMirroring::Record PhysicalDisplayMirroring::record() const {
    std::lock_guard guard(lock_);
    return record_;
}

bool PhysicalDisplayMirroring::mirrorOnto(uint32_t displayID, bool forceReconfigure) {
    const auto online = windowServer_->onlineDisplays();
    if (online.empty()) return false;
    std::vector<uint32_t> others;
    for (uint32_t id : online) {
        if (id != displayID) others.push_back(id);
    }
    auto recordDone = [&] {
        std::lock_guard guard(lock_);
        record_ = {.masterDisplayID = displayID, .mirroredDisplayIDs = others};
        return true;
    };
    const bool alreadyMirrored = std::all_of(others.begin(), others.end(),
                                             [&](uint32_t id) { return displays_->mirrorsDisplay(id) == displayID; });
    if (others.empty() || (!forceReconfigure && alreadyMirrored)) return recordDone();

    auto transaction = displays_->beginConfiguration();
    if (!transaction || !*transaction) return false;
    for (uint32_t id : others) {
        if ((*transaction)->configureMirror(id, displayID) != DisplayStatus::success) {
            (*transaction)->cancel();
            return false;
        }
    }
    if ((*transaction)->complete(ConfigureOption::permanently) != DisplayStatus::success) return false;
    return recordDone();
}

bool PhysicalDisplayMirroring::release(uint32_t virtualDisplayID) {
    const Record recorded = record();
    std::vector<uint32_t> release = recorded.mirroredDisplayIDs;
    const uint32_t master = recorded.masterDisplayID;
    // Displays found mirroring the virtual display or the master go too,
    // recorded or not: whatever mirrored them, nothing should be left behind.
    for (uint32_t id : windowServer_->onlineDisplays()) {
        const uint32_t mirrored = displays_->mirrorsDisplay(id);
        if (mirrored != 0 && (mirrored == virtualDisplayID || mirrored == master) && !contains(release, id)) {
            release.push_back(id);
        }
    }
    std::erase_if(release, [&](uint32_t id) { return id == virtualDisplayID || id == master; });

    if (!release.empty()) {
        auto transaction = displays_->beginConfiguration();
        if (!transaction || !*transaction) return false;
        for (uint32_t id : release) {
            if (!displays_->isOnline(id)) continue;
            if ((*transaction)->configureMirror(id, 0) != DisplayStatus::success) {
                (*transaction)->cancel();
                return false;
            }
        }
        if ((*transaction)->complete(ConfigureOption::permanently) != DisplayStatus::success) return false;
    }
    std::lock_guard guard(lock_);
    record_ = {};
    return true;
}

}  // namespace orvane
