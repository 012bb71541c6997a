// The acting side of the rail: the one-slot focus queue and its worker,
// focusing and stepping, and the delayed raises, escalation and settle checks
// a focus leaves on the rail queue.
#include <algorithm>

#include "core/common/TextUtilities.h"
#include "core/rail/OVFerrisWheelCursorMath.h"
#include "host/rail/WindowRailEngine.h"
#include "platform/system/SystemLog.h"

namespace orvane {

namespace {

const SystemLog railFocusLog{"com.vardel.orvane.mac", "WindowRail"};

}  // namespace

int32_t WindowRailEngine::frontPID() const {
    const auto front = workspace_->frontmostApplication();
    return front ? front->pid : 0;
}

bool WindowRailEngine::windowStillListed(int64_t windowNumber) const {
    if (windowNumber <= 0 || windowNumber > UINT32_MAX) return false;
    return windowServer_->window(static_cast<uint32_t>(windowNumber)).has_value();
}

uint64_t WindowRailEngine::currentFocusSequence() const { return focusRequests_->currentSequence(); }

uint64_t WindowRailEngine::enqueueFocusWindow(const std::string& id, FocusCompletion onCompleted,
                                              std::function<void()> onSettled) {
    return focusRequests_->enqueueFocus(id, std::move(onCompleted), std::move(onSettled));
}

void WindowRailEngine::stepWindowAsync(int delta, std::function<void()> fallbackOnNil) {
    focusRequests_->enqueueStep(delta, std::move(fallbackOnNil));
}

bool WindowRailEngine::generationIs(uint64_t generation) const {
    std::lock_guard guard(metaStateLock_);
    return activation_.generation == generation;
}

void WindowRailEngine::afterOnRailQueue(std::chrono::nanoseconds delay, std::optional<uint64_t> generation,
                                        std::function<void(WindowRailEngine&)> work) {
    railQueue_->asyncAfter(delay, [weak = weak_from_this(), generation, work = std::move(work)] {
        const auto engine = weak.lock();
        if (!engine || (generation && !engine->generationIs(*generation))) return;
        work(*engine);
    });
}

void WindowRailEngine::markRailActivation(int32_t pid, MonotonicTime now) {
    std::lock_guard guard(metaStateLock_);
    activation_.lastRailActivation = now;
    activation_.recentPIDs[pid] = now;
}

void WindowRailEngine::activateLikeRailFocus(const OVRailWindowItem& item) {
    if (const auto app = workspace_->runningApplication(item.pid); app && !app->isTerminated) {
        if (app->isHidden) workspace_->unhide(item.pid);
        const bool justTheWindow = item.windowNumber > 0 && item.isOnScreen;
        workspace_->activate(item.pid, ActivationOptions::fromRaw(justTheWindow ? 2 : 3));
    }
    // The host's own elements answer only on its main queue, and rail items
    // are other apps' windows anyway.
    if (item.pid == ownPid_) return;
    const auto element = accessibility_->applicationElement(item.pid);
    accessibility_->setMessagingTimeout(element, frontmostWriteTimeout);
    (void)accessibility_->setAttributeValue(element, accessibility::frontmostAttribute, AccessibilityValue(true));
}

std::optional<OVRailWindowItem> WindowRailEngine::focusWindow(std::string_view rawID,
                                                              const std::function<bool()>& shouldAbort,
                                                              std::function<void()> onSettled) {
    const std::string id(trimmedWhitespaceAndNewlines(rawID));
    if (id.empty() || (shouldAbort && shouldAbort())) return std::nullopt;
    const MonotonicTime now = this->now();
    const int32_t frontPID = this->frontPID();

    std::optional<std::string> previousTarget;
    std::optional<OVRailWindowItem> candidate;
    bool candidateIsLocked = false;
    {
        std::lock_guard guard(railStateLock_);
        previousTarget = railState_.currentActiveID();
        const auto findIn = [&](const std::vector<OVRailWindowItem>& items) -> std::optional<OVRailWindowItem> {
            const auto found =
                std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
            if (found == items.end()) return std::nullopt;
            return *found;
        };
        if (railState_.isRailLocked(now)) {
            candidate = findIn(railState_.lockedRail());
            candidateIsLocked = true;
        } else if (!railState_.lastUnlockedSnapshot().empty() && now >= railState_.lastUnlockedSnapshotTime() &&
                   now - railState_.lastUnlockedSnapshotTime() < recentSnapshotMaxAge) {
            candidate = findIn(railState_.lastUnlockedSnapshot());
        }
    }

    std::optional<OVRailWindowItem> item;
    if (candidate) {
        const auto app = workspace_->runningApplication(candidate->pid);
        const bool qualifies =
            app && !app->isTerminated && (candidate->windowNumber <= 0 || windowStillListed(candidate->windowNumber));
        if (qualifies) {
            std::lock_guard guard(railStateLock_);
            item = candidateIsLocked ? railState_.fastFocusInLockedRail(id, now)
                                     : railState_.fastFocusFromRecentUnlockedSnapshot(id, now, recentSnapshotMaxAge);
        }
    }
    if (!item) {
        const auto live = enumerateRealRailWindowsWithCGIDs();
        if ((shouldAbort && shouldAbort()) || live.items.empty()) return std::nullopt;
        const auto activeID = probes_.resolveActiveWindowID(live.items, frontPID);
        std::lock_guard guard(railStateLock_);
        item = railState_.focus(id, now,
                                {.windows = live.items,
                                 .activeWindowID = activeID ? std::optional<std::string_view>(*activeID) : std::nullopt,
                                 .liveCGWindowIDs = &live.liveCGWindowIDs});
        if (!item) return std::nullopt;
    }
    if (shouldAbort && shouldAbort()) return std::nullopt;

    bool onlyEntryOfApp = false;
    {
        std::lock_guard guard(railStateLock_);
        const auto& rail = railState_.lockedRail();
        onlyEntryOfApp =
            std::count_if(rail.begin(), rail.end(), [&](const auto& entry) { return entry.pid == item->pid; }) <= 1;
    }
    uint64_t gen = 0;
    {
        std::lock_guard guard(metaStateLock_);
        gen = ++activation_.generation;
        activation_.lastRailActivation = now;
        activation_.recentPIDs[item->pid] = now;
    }
    publishSharedRailState(false, now);

    const OVRailWindowItem target = *item;
    if (frontPID == target.pid) {
        probes_.raiseRailWindow(target, !previousTarget || *previousTarget != target.id);
    } else {
        activateLikeRailFocus(target);
        if (!(target.windowNumber <= 0 && onlyEntryOfApp && target.isOnScreen)) {
            afterOnRailQueue(std::chrono::nanoseconds{0}, gen,
                             [target](WindowRailEngine& engine) { engine.probes_.raiseRailWindow(target, false); });
        }
        afterOnRailQueue(escalationDelay, gen, [target, gen](WindowRailEngine& engine) {
            engine.escalateStageManagerActivation(target, gen);
        });
    }
    const auto settled = std::make_shared<std::function<void()>>(std::move(onSettled));
    const auto reRaise = [target, settled](WindowRailEngine& engine) {
        engine.probes_.raiseRailWindow(target, false);
        if (*settled) (*settled)();
    };
    if (!target.isOnScreen) afterOnRailQueue(offScreenRaiseDelays[0], gen, reRaise);
    afterOnRailQueue(settleCheckDelay, gen, [target, settled, shouldAbort](WindowRailEngine& engine) {
        if (shouldAbort && shouldAbort()) return;
        if (!engine.probes_.isRailWindowVisiblyTopmost(target)) engine.probes_.raiseRailWindow(target, false);
        if (*settled) (*settled)();
    });
    if (!target.isOnScreen) afterOnRailQueue(offScreenRaiseDelays[1], gen, reRaise);
    return item;
}

void WindowRailEngine::escalateStageManagerActivation(const OVRailWindowItem& target,
                                                      std::optional<uint64_t> generation) {
    if (generation && !generationIs(*generation)) return;
    const int32_t frontNow = frontPID();
    const bool visiblyTop = probes_.isRailWindowVisiblyTopmost(target);
    const auto top = probes_.topmostFullWindowNumber(target.pid);
    if (frontNow == target.pid && top && visiblyTop) return;
    const auto app = workspace_->runningApplication(target.pid);
    if (!app || app->isTerminated || !app->bundlePath || app->bundlePath->empty()) return;
    railFocusLog.log("[WindowRail] StageManager openApplication escalation target={}#{} frontNow={} visiblyTop={}",
                     target.bundleID, target.windowNumber, frontNow, visiblyTop ? 1 : 0);
    workspace_->openApplication(
        *app->bundlePath, {.activates = true}, railQueue_,
        [weak = weak_from_this(), target, generation](const std::expected<int32_t, WorkspaceError>&) {
            // A time-out counts as done: the raise tries whatever came up.
            const auto engine = weak.lock();
            if (!engine) return;
            engine->afterOnRailQueue(raiseAfterOpenDelay, generation, [target](WindowRailEngine& again) {
                again.probes_.raiseRailWindow(target, false);
            });
        });
}

std::optional<OVRailWindowItem> WindowRailEngine::stepWindow(int64_t delta, const std::function<bool()>& shouldAbort) {
    if (delta == 0) return std::nullopt;
    const MonotonicTime now = this->now();
    const int32_t front = frontPID();
    const std::optional<int32_t> frontPID = front > 0 && front != ownPid_ ? std::optional(front) : std::nullopt;
    const OVRailSnapshot base = stepBaseRail(frontPID, now);
    if (base.items.size() < 2) return std::nullopt;
    const auto count = static_cast<int64_t>(base.items.size());
    const auto& target =
        base.items[static_cast<size_t>(OVFerrisWheelCursorMath::advancedIndex(base.activeIndex, delta, count))];
    auto item = focusWindow(target.id, shouldAbort, nullptr);
    if (item) notifyChangeListeners();
    return item;
}

OVRailSnapshot WindowRailEngine::stepBaseRail(std::optional<int32_t> frontPID, MonotonicTime now) {
    bool askTop = false;
    {
        std::lock_guard guard(railStateLock_);
        if (railState_.isRailLocked(now) && railState_.lockedRail().size() >= 2) {
            const auto& rail = railState_.lockedRail();
            return {
                .items = rail,
                .activeIndex = std::clamp<int64_t>(railState_.cursorIndex(), 0, static_cast<int64_t>(rail.size()) - 1),
                .locked = true};
        }
        if (frontPID) {
            const auto& snapshot = railState_.lastUnlockedSnapshot();
            askTop = std::count_if(snapshot.begin(), snapshot.end(),
                                   [&](const auto& item) { return item.pid == *frontPID; }) >= 2;
        }
    }
    const auto top = askTop ? probes_.topmostFullWindowNumber(*frontPID) : std::nullopt;
    {
        std::lock_guard guard(railStateLock_);
        const auto& snapshot = railState_.lastUnlockedSnapshot();
        const MonotonicTime time = railState_.lastUnlockedSnapshotTime();
        const bool usable =
            !railState_.isRailLocked(now) && !snapshot.empty() && now >= time && now - time < recentSnapshotMaxAge;
        if (usable) {
            std::optional<size_t> index;
            if (!frontPID || *frontPID <= 0) {
                index = 0;
            } else {
                const auto matches = [&](const OVRailWindowItem& item, bool byNumber) {
                    return item.pid == *frontPID && (!byNumber || item.windowNumber == *top);
                };
                auto found = snapshot.end();
                if (top && *top > 0) {
                    found =
                        std::find_if(snapshot.begin(), snapshot.end(), [&](const auto& i) { return matches(i, true); });
                }
                if (found == snapshot.end()) {
                    found = std::find_if(snapshot.begin(), snapshot.end(),
                                         [&](const auto& i) { return matches(i, false); });
                }
                if (found != snapshot.end()) index = static_cast<size_t>(found - snapshot.begin());
            }
            if (index && snapshot.size() >= 2) {
                return {.items = snapshot, .activeIndex = static_cast<int64_t>(*index), .locked = false};
            }
        }
    }
    return currentSnapshot();
}

}  // namespace orvane
