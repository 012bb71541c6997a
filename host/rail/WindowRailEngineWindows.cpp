// The window lock's side of the rail: which window the user has in front,
// bringing it back when another took over, closing rail windows, and whether
// the locked target really is on top.
#include <algorithm>

#include "core/common/TextUtilities.h"
#include "core/rail/WindowDriftRestorePolicy.h"
#include "host/rail/RailWindowRules.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog windowLockLog{"com.vardel.orvane.mac", "WindowLock"};

constexpr std::string_view finderBundleID = "com.apple.finder";

}  // namespace

std::optional<OVRailWindowItem> WindowRailEngine::captureFrontmostActiveWindow() {
    const auto front = workspace_->frontmostApplication();
    if (!front || front->isTerminated || front->pid < 1 || front->pid == ownPid_) return std::nullopt;
    const std::string bundleID = front->bundleIdentifier.value_or("");
    if (RailWindowRules::isEcosystemBundleID(bundleID)) return std::nullopt;
    const std::string appName = front->localizedName.value_or(bundleID);
    if (RailWindowRules::isExcludedOwnerName(appName)) return std::nullopt;

    const auto candidate = probes_.frontWindowOf(front->pid, appName, bundleID != finderBundleID);

    const MonotonicTime now = this->now();
    {
        std::lock_guard guard(railStateLock_);
        const bool locked = railState_.isRailLocked(now);
        if (candidate) {
            const std::string id = "wid:" + std::to_string(candidate->number);
            const auto matches = [&](const OVRailWindowItem& item) { return item.id == id && item.pid == front->pid; };
            for (const auto* source :
                 {locked ? &railState_.lockedRail() : nullptr, &railState_.lastUnlockedSnapshot()}) {
                if (!source) continue;
                const auto found = std::find_if(source->begin(), source->end(), matches);
                if (found != source->end()) return *found;
            }
        }
        if (locked && now - railState_.lastStepTime() < std::chrono::seconds{15}) {
            const auto& rail = railState_.lockedRail();
            const auto& item = rail[static_cast<size_t>(
                std::clamp<int64_t>(railState_.cursorIndex(), 0, static_cast<int64_t>(rail.size()) - 1))];
            if (item.pid == front->pid) return item;
        }
    }
    if (candidate) {
        return OVRailWindowItem{
            .id = "wid:" + std::to_string(candidate->number),
            .windowNumber = candidate->number,
            .pid = front->pid,
            .appName = appName,
            .bundleID = bundleID,
            .title = candidate->title,
            .frame = {candidate->bounds.x, candidate->bounds.y, candidate->bounds.width, candidate->bounds.height},
            .isOnScreen = true};
    }
    if (bundleID == finderBundleID) return std::nullopt;
    return OVRailWindowItem{.id = "pid:" + std::to_string(front->pid) + ":main",
                            .pid = front->pid,
                            .appName = appName,
                            .bundleID = bundleID,
                            .title = appName,
                            .isOnScreen = true};
}

void WindowRailEngine::restoreFrontmostWindowIfDrifted(const OVRailWindowItem& target) {
    const int32_t frontNow = frontPID();
    const auto top = probes_.topmostFullWindowNumber(target.pid);
    const auto action = WindowDriftRestorePolicy::evaluate(target.pid, target.windowNumber, frontNow, top);
    const MonotonicTime now = this->now();
    switch (action) {
        case WindowDriftRestoreAction::alreadyOnStage: return;
        case WindowDriftRestoreAction::raiseSameAppSibling: {
            const auto app = workspace_->runningApplication(frontNow);
            if (!app || app->isTerminated || !windowStillListed(target.windowNumber)) return;
            windowLockLog.log("[WindowLock] restore target={}#{} actualBefore={} (same-app sibling={})",
                              target.bundleID, target.windowNumber, frontNow, top.value_or(0));
            markRailActivation(frontNow, now);
            afterOnRailQueue(std::chrono::nanoseconds{0}, std::nullopt,
                             [target](WindowRailEngine& engine) { engine.probes_.raiseRailWindow(target, false); });
            return;
        }
        case WindowDriftRestoreAction::restoreAcrossSpaceOrStage: {
            const auto app = workspace_->runningApplication(target.pid);
            if (!app || app->isTerminated) return;
            if (target.windowNumber > 0 && !windowStillListed(target.windowNumber)) return;
            windowLockLog.log("[WindowLock] restore target={}#{} actualBefore={} topWID={}", target.bundleID,
                              target.windowNumber, frontNow, top.value_or(0));
            markRailActivation(target.pid, now);
            activateLikeRailFocus(target);
            if (!(target.windowNumber <= 0 && target.isOnScreen)) {
                afterOnRailQueue(std::chrono::nanoseconds{0}, std::nullopt,
                                 [target](WindowRailEngine& engine) { engine.probes_.raiseRailWindow(target, false); });
            }
            afterOnRailQueue(escalationDelay, std::nullopt, [target](WindowRailEngine& engine) {
                engine.escalateStageManagerActivation(target, std::nullopt);
            });
            afterOnRailQueue(openFallbackDelay, std::nullopt,
                             [target](WindowRailEngine& engine) { engine.openBundleFallbackIfNeeded(target); });
            return;
        }
    }
}

void WindowRailEngine::openBundleFallbackIfNeeded(const OVRailWindowItem& target) {
    const int32_t frontNow = frontPID();
    const auto top = probes_.topmostFullWindowNumber(target.pid);
    if (!WindowDriftRestorePolicy::shouldEscalateAfterActivation(target.pid, frontNow, top.has_value())) return;
    if (target.bundleID.empty()) return;
    const auto app = workspace_->runningApplication(target.pid);
    if (!app || app->isTerminated) return;
    if (target.windowNumber > 0 && !windowStillListed(target.windowNumber)) return;
    windowLockLog.log(
        "[WindowLock] StageManager LaunchServices open -b fallback target={}#{} frontNow={} hasFullOnStage={}",
        target.bundleID, target.windowNumber, frontNow, top ? 1 : 0);
    if (target.bundleID == finderBundleID) {
        workspace_->activate(target.pid, ActivationOptions::fromRaw(2));
        probes_.raiseRailWindow(target, false);
        return;
    }
    if (!launcher_) return;
    // Fire and forget: the launch's outcome is not reported.
    launcher_->openBundle(target.bundleID, railQueue_, [](const std::expected<int32_t, LaunchError>&) {});
    afterOnRailQueue(raiseAfterLaunchDelay, std::nullopt,
                     [target](WindowRailEngine& engine) { engine.probes_.raiseRailWindow(target, false); });
}

bool WindowRailEngine::closeWindow(const std::string& rawID) {
    const std::string id(trimmedWhitespaceAndNewlines(rawID));
    if (id.empty()) return false;
    const MonotonicTime now = this->now();
    const auto live = enumerateRealRailWindowsWithCGIDs();
    const auto activeID = probes_.resolveActiveWindowID(live.items, frontPID());
    std::optional<OVRailWindowItem> target;
    if (const auto found =
            std::find_if(live.items.begin(), live.items.end(), [&](const auto& i) { return i.id == id; });
        found != live.items.end()) {
        target = *found;
    } else {
        std::lock_guard guard(railStateLock_);
        const auto& rail = railState_.lockedRail();
        const auto locked = std::find_if(rail.begin(), rail.end(), [&](const auto& i) { return i.id == id; });
        if (locked != rail.end()) target = *locked;
    }
    if (target) {
        const auto probe = probes_.matchAXWindowProbe(*target, false, true);
        if (!probe || !probes_.pressCloseButton(probe->element)) return false;
        if (target->windowNumber > 0) enumerator_.forgetWindow(target->windowNumber);
    }
    {
        std::lock_guard guard(railStateLock_);
        if (!railState_.isRailLocked(now) && live.items.size() >= 2) {
            std::string focusID;
            if (activeID) {
                focusID = *activeID;
            } else {
                const auto other =
                    std::find_if(live.items.begin(), live.items.end(), [&](const auto& i) { return i.id != id; });
                focusID = other != live.items.end() ? other->id : id;
            }
            (void)railState_.focus(
                focusID, now,
                {.windows = live.items,
                 .activeWindowID = activeID ? std::optional<std::string_view>(*activeID) : std::nullopt});
        }
        railState_.removeWindow(id);
    }
    publishSharedRailState(true, now);
    return true;
}

bool WindowRailEngine::isCurrentLockedTargetVisiblyTopmost() {
    const MonotonicTime now = this->now();
    std::optional<OVRailWindowItem> target;
    {
        std::lock_guard guard(railStateLock_);
        if (const auto locked = railState_.fastLockedSnapshot(now, std::nullopt)) {
            target = locked->items[static_cast<size_t>(locked->activeIndex)];
        }
    }
    return !target || probes_.isRailWindowVisiblyTopmost(*target);
}

}  // namespace orvane
