// Putting windows back: the restore of moved windows, the physical-mirror
// snapshot, the off-screen rescue and the virtual workspace record.

#include <algorithm>
#include <cmath>
#include <map>

#include "host/catalog/AppCatalog.h"
#include "host/catalog/StagingGeometry.h"

namespace orvane {

namespace ax = accessibility;

namespace {

// Whether the window is no longer where the host's last change left it.
bool movedByUser(const std::optional<Rect>& placed, const std::optional<Rect>& now) {
    if (!placed || !now) return false;
    const double tolerance = AppCatalog::userMoveTolerance;
    return std::abs(now->x - placed->x) > tolerance || std::abs(now->y - placed->y) > tolerance ||
           std::abs(now->maxX() - placed->maxX()) > tolerance || std::abs(now->maxY() - placed->maxY()) > tolerance;
}

}  // namespace

std::optional<int32_t> AppCatalog::restoreOwner(const RestorePlanEntry& entry) const {
    // Without a recorded bundle ID nothing proves that a process owns this
    // window: a restarted host may hold a number a closed window had, and
    // a pid another app has since taken.
    if (!entry.bundleID || entry.bundleID->empty()) return std::nullopt;
    std::optional<int32_t> pid;
    if (auto owner = windowCatalog_->windowOwnerInfo(entry.windowID)) {
        pid = owner->pid;
    } else if (entry.pid) {
        pid = *entry.pid;
    } else {
        pid = regularRunningPID(*entry.bundleID);
    }
    if (!pid) return std::nullopt;
    auto app = workspace_->runningApplication(*pid);
    if (!app || app->isTerminated || app->bundleIdentifier != *entry.bundleID) return std::nullopt;
    return pid;
}

void AppCatalog::restoreMovedWindows(const RestoreMovedWindowsOptions& options) {
    // Untrusted, nothing could move: the records stay for a later restore
    // rather than being dropped with the windows still on the stage.
    if (!windows_.isTrusted()) return;
    std::set<std::string> excludedBundles = options.excludingBundleIDs;
    if (options.excludingBundleID && !options.excludingBundleID->empty()) {
        excludedBundles.insert(*options.excludingBundleID);
    }
    std::vector<RestorePlanEntry> plan;
    {
        std::lock_guard guard(lock_);
        plan = records_.takeRestorePlan(options.excludingWindowIDs, options.includingSpawned, excludedBundles);
    }
    schedulePersistStagedWindows();
    if (plan.empty()) return;
    const Rect main = mainDisplayBounds();
    for (const auto& entry : plan) {
        auto pid = restoreOwner(entry);
        if (!pid) continue;
        auto window =
            windows_.windowOrSoleUnnumbered(entry.windowID, windows_.axWindows(windows_.applicationElement(*pid)));
        if (!window) continue;
        // The user's own move since ours wins: the window stays where it is.
        if (movedByUser(entry.placed, windows_.axFrame(*window))) continue;
        windows_.applyFrame(StagingGeometry::clampToMainDisplay(entry.frame, main), *window);
        // A spawned window stays parked for reuse, out of the way.
        if (entry.spawned) windows_.setFlag(*window, ax::minimizedAttribute, true);
    }
}

void AppCatalog::capturePhysicalMirrorWindowSnapshotIfNeeded() {
    {
        std::lock_guard guard(lock_);
        if (!physicalMirrorWindowSnapshot_.empty()) return;
    }
    const std::string own = ownBundleID();
    std::vector<PhysicalMirrorWindowEntry> entries;
    std::set<uint32_t> seen;
    for (const auto& window : windowCatalog_->fetchOnscreenWindowsFast()) {
        if (window.width < 140 || window.height < 100) continue;
        if (!seen.insert(window.windowID).second) continue;
        auto owner = windowCatalog_->windowOwnerInfo(window.windowID);
        if (!owner) continue;
        PhysicalMirrorWindowEntry entry{.windowID = window.windowID,
                                        .pid = owner->pid,
                                        .frame = {window.frameX, window.frameY, window.width, window.height}};
        if (auto app = workspace_->runningApplication(owner->pid)) {
            entry.bundleID = app->bundleIdentifier;
            if (app->bundleIdentifier && isExcludedBundle(*app->bundleIdentifier)) continue;
        }
        entries.push_back(std::move(entry));
    }
    std::lock_guard guard(lock_);
    if (physicalMirrorWindowSnapshot_.empty()) physicalMirrorWindowSnapshot_ = std::move(entries);
}

void AppCatalog::restorePhysicalMirrorWindowSnapshot() {
    std::vector<PhysicalMirrorWindowEntry> snapshot;
    {
        std::lock_guard guard(lock_);
        snapshot.swap(physicalMirrorWindowSnapshot_);
    }
    if (snapshot.empty() || !windows_.isTrusted()) return;
    std::map<int32_t, std::vector<PhysicalMirrorWindowEntry>> groups;
    for (auto& entry : snapshot) groups[entry.pid].push_back(std::move(entry));
    const Rect main = mainDisplayBounds();
    for (const auto& [pid, entries] : groups) {
        auto app = workspace_->runningApplication(pid);
        if (!app || app->isTerminated) continue;
        const auto windows = windows_.axWindows(windows_.applicationElement(pid));
        if (windows.empty()) continue;
        for (const auto& entry : entries) {
            // The pid may have passed to another app meanwhile.
            if (app->bundleIdentifier != entry.bundleID) continue;
            auto window = windows_.axWindowWithNumber(entry.windowID, windows);
            if (!window && entries.size() == 1) window = windows_.windowOrSoleUnnumbered(entry.windowID, windows);
            if (!window || windows_.axFlag(*window, ax::minimizedAttribute)) continue;
            windows_.applyFrame(StagingGeometry::clampToMainDisplay(entry.frame, main), *window);
        }
    }
}

void AppCatalog::rescueOffscreenWindows(std::optional<uint32_t> excludingVirtualDisplayID) {
    restoreMovedWindows({.includingSpawned = true});
    if (!windows_.isTrusted()) return;
    const auto displays = onlineDisplayBounds(excludingVirtualDisplayID);
    if (displays.empty()) return;
    const int32_t ownPid = workspace_->ownPid();
    const Rect main = mainDisplayBounds();
    for (const auto& app : workspace_->runningApplications()) {
        if (app.activationPolicy != ActivationPolicy::regular || app.isTerminated || app.pid == ownPid) continue;
        for (const auto& window : windows_.axWindows(windows_.applicationElement(app.pid))) {
            if (windows_.axFlag(window, ax::minimizedAttribute) || windows_.axFlag(window, ax::fullScreenAttribute)) {
                continue;
            }
            auto frame = windows_.axFrame(window);
            if (!frame || frame->width < 160 || frame->height < 120) continue;
            if (StagingGeometry::showsOnAnyDisplay(*frame, displays)) continue;
            windows_.applyFrame(StagingGeometry::clampToMainDisplay(*frame, main), window);
        }
    }
}

void AppCatalog::captureVirtualWorkspaceSnapshot(const DisplayRect& bounds) {
    if (bounds.width < 300 || bounds.height < 240) return;
    const Rect display{bounds.x, bounds.y, bounds.width, bounds.height};
    const auto onScreen = windowCatalog_->fetchOnscreenWindowsFast();
    std::vector<StagedWindowRecord> moved;
    {
        std::lock_guard guard(lock_);
        moved = records_.records();
    }
    auto movedRecord = [&](uint32_t windowID) -> const StagedWindowRecord* {
        auto found = std::ranges::find(moved, windowID, &StagedWindowRecord::windowID);
        return found == moved.end() ? nullptr : &*found;
    };
    std::vector<SuspendedVirtualWindow> windows;
    std::set<uint32_t> considered;
    for (const auto& window : onScreen) {
        if (window.width < 160 || window.height < 120 || window.bundleID.empty() || isExcludedBundle(window.bundleID)) {
            continue;
        }
        if (!StagingGeometry::isMostlyInside({window.frameX, window.frameY, window.width, window.height}, display)) {
            continue;
        }
        if (!considered.insert(window.windowID).second) continue;
        const auto* record = movedRecord(window.windowID);
        std::optional<int32_t> pid;
        if (auto owner = windowCatalog_->windowOwnerInfo(window.windowID)) {
            pid = owner->pid;
        } else if (record) {
            pid = record->pid;
        } else {
            pid = regularRunningPID(window.bundleID);
        }
        if (!pid || *pid < 1) continue;
        windows.push_back({window.windowID, *pid, window.bundleID, record && record->isSpawned.value_or(false)});
    }
    // Moved windows count even when they are no longer on the display.
    for (const auto& record : moved) {
        if (considered.contains(record.windowID)) continue;
        if (record.bundleID.empty() || isExcludedBundle(record.bundleID)) continue;
        auto owner = windowCatalog_->windowOwnerInfo(record.windowID);
        const int32_t pid = owner ? owner->pid : record.pid;
        if (pid < 1) continue;
        considered.insert(record.windowID);
        windows.push_back({record.windowID, pid, record.bundleID, record.isSpawned.value_or(false)});
    }
    if (windows.empty()) return;
    const double now = static_cast<double>(runtime_.clock().wallMs()) / 1000.0;
    {
        std::lock_guard guard(lock_);
        suspendedVirtualWorkspace_ = std::move(windows);
        suspendedVirtualWorkspaceAt_ = now;
    }
    schedulePersistSuspendedWorkspace();
}

void AppCatalog::clearSuspendedVirtualWorkspace() {
    {
        std::lock_guard guard(lock_);
        suspendedVirtualWorkspace_.clear();
        suspendedVirtualWorkspaceAt_ = distantPastSeconds;
    }
    schedulePersistSuspendedWorkspace();
}

}  // namespace orvane
