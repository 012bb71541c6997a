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
constexpr double minCaptureWidth = 160;
constexpr double minCaptureHeight = 120;
constexpr std::chrono::milliseconds closeTimeout{300};
constexpr std::chrono::milliseconds childButtonTimeout{250};
constexpr std::chrono::milliseconds childTimeout{120};
constexpr size_t maxChildrenExamined = 24;
constexpr int closeSearchMaxDepth = 2;

bool isVisibleLayerZero(const WindowListEntry& entry) {
    return entry.layer && *entry.layer == 0 && (!entry.alpha || !(*entry.alpha <= 0.01));
}

}  // namespace

std::optional<OVRailWindowItem> WindowRailEngine::captureFrontmostActiveWindow() {
    const auto front = workspace_->frontmostApplication();
    if (!front || front->isTerminated || front->pid < 1 || front->pid == ownPid_) return std::nullopt;
    const std::string bundleID = front->bundleIdentifier.value_or("");
    if (RailWindowRules::isEcosystemBundleID(bundleID)) return std::nullopt;
    const std::string appName = front->localizedName.value_or(bundleID);
    if (RailWindowRules::isExcludedOwnerName(appName)) return std::nullopt;

    struct Candidate {
        uint32_t number;
        Rect bounds;
        std::string title;
    };
    const auto candidateOf = [&](const WindowListEntry& entry) -> std::optional<Candidate> {
        if (!isVisibleLayerZero(entry) || entry.ownerPid != front->pid || !entry.number || *entry.number == 0 ||
            !entry.bounds) {
            return std::nullopt;
        }
        const auto bounds = RailWindowRules::usableFrame(*entry.bounds);
        if (!bounds) return std::nullopt;
        return Candidate{*entry.number, *bounds, RailWindowRules::cleanRailTitle(entry.name.value_or(""), appName)};
    };
    std::optional<Candidate> candidate;
    if (const auto list = windowServer_->windowList({.onScreenOnly = true, .excludeDesktopElements = true})) {
        std::optional<Candidate> smaller;
        for (const auto& entry : *list) {
            auto found = candidateOf(entry);
            if (!found || found->bounds.width < minCaptureWidth || found->bounds.height < minCaptureHeight) continue;
            if (RailWindowRules::isFullWindow(found->bounds)) {
                candidate = std::move(found);
                break;
            }
            if (!smaller) smaller = std::move(found);
        }
        if (!candidate) candidate = std::move(smaller);
    }
    if (!candidate && bundleID != finderBundleID) {
        if (const auto list = windowServer_->windowList({.onScreenOnly = false, .excludeDesktopElements = true})) {
            for (const auto& entry : *list) {
                auto found = candidateOf(entry);
                if (!found || !RailWindowRules::isFullWindow(found->bounds)) continue;
                const auto area = [](const Rect& r) { return r.width * r.height; };
                if (!candidate || area(found->bounds) > area(candidate->bounds)) candidate = std::move(found);
            }
        }
    }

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
        if (!probe || !pressCloseButton(probe->element)) return false;
        if (target->windowNumber > 0) {
            std::lock_guard guard(knownMetaLock_);
            knownWindows_.erase(target->windowNumber);
        }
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

bool WindowRailEngine::pressCloseButton(const AccessibilityElement& window) {
    namespace ax = accessibility;
    accessibility_->setMessagingTimeout(window, closeTimeout);
    const auto press = [&](const AccessibilityElement& button, std::chrono::milliseconds timeout) {
        accessibility_->setMessagingTimeout(button, timeout);
        if (probes_.axBoolAttribute(button, ax::enabledAttribute) == false) return false;
        return accessibility_->performAction(button, ax::pressAction).has_value();
    };
    if (const auto button = accessibility_->copyAttributeValue(window, ax::closeButtonAttribute);
        button && std::holds_alternative<AccessibilityElement>(*button)) {
        if (press(std::get<AccessibilityElement>(*button), closeTimeout)) return true;
    }
    if (const auto found = findCloseButton(window, 0, closeSearchMaxDepth);
        found && press(*found, childButtonTimeout)) {
        return true;
    }
    const auto actions = accessibility_->actionNames(window);
    const auto has = [&](std::string_view name) {
        return actions && std::find(actions->begin(), actions->end(), name) != actions->end();
    };
    if (has("AXClose") && accessibility_->performAction(window, "AXClose")) return true;
    const auto subrole = accessibility_->copyAttributeValue(window, ax::subroleAttribute);
    const bool dialog =
        subrole && std::holds_alternative<std::string>(*subrole) && std::get<std::string>(*subrole) == "AXDialog";
    if (!dialog) return false;
    return has("AXCancel") && accessibility_->performAction(window, "AXCancel").has_value();
}

std::optional<AccessibilityElement> WindowRailEngine::findCloseButton(const AccessibilityElement& element, int depth,
                                                                      int maxDepth) {
    namespace ax = accessibility;
    if (depth > maxDepth) return std::nullopt;
    const auto children = accessibility_->copyAttributeValue(element, ax::childrenAttribute);
    if (!children || !std::holds_alternative<std::vector<AccessibilityElement>>(*children)) return std::nullopt;
    const auto& list = std::get<std::vector<AccessibilityElement>>(*children);
    const auto text = [&](const AccessibilityElement& child, std::string_view attribute) {
        const auto value = accessibility_->copyAttributeValue(child, attribute);
        return value && std::holds_alternative<std::string>(*value) ? std::get<std::string>(*value) : std::string();
    };
    for (size_t i = 0; i < std::min(list.size(), maxChildrenExamined); ++i) {
        const auto& child = list[i];
        accessibility_->setMessagingTimeout(child, childTimeout);
        const std::string role = text(child, ax::roleAttribute);
        const std::string subrole = text(child, ax::subroleAttribute);
        if (role == ax::buttonRole && subrole == ax::closeButtonAttribute) return child;
        if (depth < maxDepth && (role == "AXToolbar" || role == "AXGroup" || role == "AXTitleBar")) {
            return findCloseButton(child, depth + 1, maxDepth);
        }
    }
    return std::nullopt;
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
