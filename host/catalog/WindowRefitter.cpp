// Carrying windows over when the streamed display changes its size, turns or
// mirrors.

#include <algorithm>
#include <set>

#include "host/catalog/WindowRefitter.h"

#include "core/common/Log.h"
#include "host/catalog/CatalogRects.h"
#include "host/catalog/ExcludedApps.h"
#include "host/catalog/StagingGeometry.h"

namespace orvane {

namespace ax = accessibility;

namespace {

using std::chrono::milliseconds;

constexpr milliseconds secondRefitPass{22};
constexpr double smallestRefitWidth = 160;
constexpr double smallestRefitHeight = 120;
constexpr double screenSizeTolerance = 4;
constexpr double menuBarInset = 30;
constexpr double mirrorTolerance = 6;
constexpr double growthForMoveFirst = 2;

const Logger refitLogger{"AppCatalog"};

Rect toRect(const MirrorWindowRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
DisplayRect toDisplayRect(const MirrorWindowRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
MirrorWindowRect toMirror(const Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
MirrorWindowRect toMirror(const DisplayRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
Rect frameOf(const WindowInfo& window) { return {window.frameX, window.frameY, window.width, window.height}; }

bool tooSmallForRefit(const Rect& frame) {
    return frame.width < smallestRefitWidth || frame.height < smallestRefitHeight;
}

bool tooSmallTarget(const Rect& bounds) { return !StagingGeometry::takesStagedWindows(bounds); }

}  // namespace

// ---- Refit after the virtual display changed its bounds.

std::shared_ptr<WindowRefitter> WindowRefitter::create(Parts parts) {
    return std::make_shared<WindowRefitter>(Passkey{}, std::move(parts));
}

WindowRefitter::WindowRefitter(Passkey, Parts parts)
    : windowCatalog_(std::move(parts.windowCatalog)),
      windowServer_(std::move(parts.windowServer)),
      workspace_(std::move(parts.workspace)),
      screens_(std::move(parts.screens)),
      mainQueue_(parts.runtime.mainQueue()),
      queue_(std::move(parts.queue)),
      mainQueueHop_(parts.mainQueueHop),
      windows_(std::move(parts.accessibility), mainQueue_, workspace_->ownPid()),
      jobs_(parts.runtime, "com.vardel.orvane.appcatalog.display",
            [](const std::string& line) { refitLogger.warning("{}", line); }) {}

void WindowRefitter::refitWindowsOnVirtualDisplay(const Rect& targetBounds, std::optional<Rect> previousBounds,
                                                  const std::set<uint32_t>& stagedWindowIDs,
                                                  std::function<void()> completion) {
    auto session = beginImmediateVirtualRefit(targetBounds, previousBounds, stagedWindowIDs);
    if (!session) {
        if (completion) completion();
        return;
    }
    queue_->asyncAfter(secondRefitPass,
                       [weak = weak_from_this(), session = std::move(*session), completion = std::move(completion)] {
                           if (auto self = weak.lock()) self->finishVirtualRefit(session);
                           if (completion) completion();
                       });
}

std::optional<WindowRefitter::VirtualRefitSession> WindowRefitter::beginImmediateVirtualRefit(
    const Rect& targetBounds, const std::optional<Rect>& previousBounds, const std::set<uint32_t>& moved) {
    if (!windows_.isTrusted() || tooSmallTarget(targetBounds)) return std::nullopt;
    const auto onScreen = windowCatalog_->fetchOnscreenWindowsFast();
    const Rect main = mainDisplayBounds();
    VirtualRefitSession session{.usableStage = *StagingGeometry::stageRect(targetBounds)};
    for (const auto& window : onScreen) {
        const Rect frame = frameOf(window);
        if (tooSmallForRefit(frame)) continue;
        const bool isMoved = moved.contains(window.windowID);
        if (!isMoved && StagingGeometry::isMostlyInside(frame, main)) continue;
        const bool chosen = isMoved || frame.intersection(targetBounds).width > 0 ||
                            (previousBounds && StagingGeometry::isMostlyInside(frame, *previousBounds));
        if (!chosen) continue;
        auto owner = windowCatalog_->windowOwnerInfo(window.windowID);
        if (!owner) continue;
        auto element =
            windows_.axWindowWithNumber(window.windowID, windows_.axWindows(windows_.applicationElement(owner->pid)));
        if (!element || windows_.axFlag(*element, ax::minimizedAttribute) ||
            windows_.axFlag(*element, ax::fullScreenAttribute)) {
            continue;
        }
        session.targets.push_back(*element);
    }
    if (session.targets.empty()) return std::nullopt;
    auto& accessibility = windows_.accessibility();
    for (const auto& target : session.targets) {
        (void)accessibility.setAttributeValue(target, ax::sizeAttribute, session.usableStage.size());
        (void)accessibility.setAttributeValue(target, ax::positionAttribute, session.usableStage.origin());
        (void)accessibility.setAttributeValue(target, ax::sizeAttribute, session.usableStage.size());
    }
    return session;
}

void WindowRefitter::finishVirtualRefit(const VirtualRefitSession& session) {
    auto& accessibility = windows_.accessibility();
    for (const auto& target : session.targets) {
        (void)accessibility.setAttributeValue(target, ax::positionAttribute, session.usableStage.origin());
        (void)accessibility.setAttributeValue(target, ax::sizeAttribute, session.usableStage.size());
    }
}

// ---- Mirror refits.

void WindowRefitter::captureMirrorRefitSnapshot(uint32_t displayID,
                                                std::function<void(std::optional<MirrorRefitSnapshot>)> completion) {
    jobs_.enqueue([weak = weak_from_this(), displayID, completion = std::move(completion)](JobContext& context) {
        std::optional<MirrorRefitSnapshot> snapshot;
        if (auto self = weak.lock()) snapshot = self->captureMirrorRefitSnapshot(context, displayID);
        if (completion) completion(std::move(snapshot));
    });
}

void WindowRefitter::refitWindowsOnMirroredDisplay(MirrorRefitRequest request, std::function<void()> completion) {
    jobs_.enqueue([weak = weak_from_this(), request = std::move(request),
                   completion = std::move(completion)](JobContext& context) {
        if (auto self = weak.lock()) self->refitWindowsOnMirroredDisplay(context, request);
        if (completion) completion();
    });
}

MirrorWindowRect WindowRefitter::resolveQuartzUsableBounds(JobContext& context, uint32_t displayID,
                                                           const Rect& targetDisplayBounds) {
    std::vector<ScreenDescription> screens;
    if (screens_) {
        // A main queue that does not answer in time counts as no screens.
        auto listed = context.onQueue(
            *mainQueue_, [screens = screens_] { return screens->screens(); }, mainQueueHop_, "read the screens");
        if (listed) screens = std::move(*listed);
    }
    const Rect target{targetDisplayBounds.x, targetDisplayBounds.y, std::abs(targetDisplayBounds.width),
                      std::abs(targetDisplayBounds.height)};
    const ScreenDescription* match = nullptr;
    for (const auto& screen : screens) {
        if (screen.screenNumber == displayID) {
            match = &screen;
            break;
        }
    }
    for (size_t i = 0; match == nullptr && i < screens.size(); ++i) {
        if (std::abs(screens[i].frame.width - target.width) <= screenSizeTolerance &&
            std::abs(screens[i].frame.height - target.height) <= screenSizeTolerance) {
            match = &screens[i];
        }
    }
    if (match == nullptr && !screens.empty()) match = &screens.front();
    std::optional<MirrorWindowRect> frame, visible;
    if (match != nullptr) {
        frame = toMirror(match->frame);
        visible = toMirror(match->visibleFrame);
    }
    return MirrorWindowRefitPolicy::quartzUsableFrame(toMirror(target), frame, visible, menuBarInset);
}

std::optional<MirrorRefitSnapshot> WindowRefitter::captureMirrorRefitSnapshot(JobContext& context, uint32_t displayID) {
    auto bounds = windowServer_->displayBounds(displayID);
    if (!bounds || tooSmallTarget(*bounds)) bounds = mainDisplayBounds();
    if (tooSmallTarget(*bounds)) return std::nullopt;
    MirrorRefitSnapshot snapshot{.usableBounds = toDisplayRect(resolveQuartzUsableBounds(context, displayID, *bounds))};
    for (const auto& window : windowCatalog_->fetchOnscreenWindowsFast()) {
        const Rect frame = frameOf(window);
        if (tooSmallForRefit(frame) || !StagingGeometry::isMostlyInside(frame, *bounds)) continue;
        auto owner = windowCatalog_->windowOwnerInfo(window.windowID);
        if (!owner || !isEligibleOwner(owner->pid)) continue;
        snapshot.windowFrames[window.windowID] = {frame.x, frame.y, frame.width, frame.height};
    }
    return snapshot;
}

void WindowRefitter::refitWindowsOnMirroredDisplay(JobContext& context, const MirrorRefitRequest& request) {
    const Rect target = toRect(request.targetDisplayBounds);
    if (!windows_.isTrusted() || tooSmallTarget(target)) return;
    const auto targetUsable = resolveQuartzUsableBounds(context, request.displayID, target);
    std::optional<MirrorWindowRect> previousUsable;
    if (request.previousSnapshot) {
        previousUsable = toMirror(request.previousSnapshot->usableBounds);
    } else if (request.previousDisplayBounds) {
        if (auto area = StagingGeometry::belowTopInset(toRect(*request.previousDisplayBounds))) {
            previousUsable = toMirror(*area);
        }
    }
    struct Candidate {
        uint32_t windowID;
        int32_t pid;
        Rect frame;
    };
    std::vector<Candidate> candidates;
    std::set<uint32_t> seen;
    for (const auto& window : windowCatalog_->fetchOnscreenWindowsFast()) {
        if (!seen.insert(window.windowID).second) continue;
        const Rect frame = frameOf(window);
        if (tooSmallForRefit(frame)) continue;
        const bool inSnapshot =
            request.previousSnapshot && request.previousSnapshot->windowFrames.contains(window.windowID);
        const bool wanted = inSnapshot || StagingGeometry::isMostlyInside(frame, target) ||
                            (request.previousDisplayBounds &&
                             StagingGeometry::isMostlyInside(frame, toRect(*request.previousDisplayBounds)));
        if (!wanted) continue;
        auto owner = windowCatalog_->windowOwnerInfo(window.windowID);
        if (!owner || !isEligibleOwner(owner->pid)) continue;
        candidates.push_back({window.windowID, owner->pid, frame});
    }
    auto& accessibility = windows_.accessibility();
    std::map<int32_t, std::vector<AccessibilityElement>> windowsByPid;
    for (const auto& candidate : candidates) {
        auto found = windowsByPid.find(candidate.pid);
        if (found == windowsByPid.end()) {
            found = windowsByPid.emplace(candidate.pid, windows_.axWindows(windows_.applicationElement(candidate.pid)))
                        .first;
        }
        auto element = windows_.axWindowWithNumber(candidate.windowID, found->second);
        if (!element || windows_.axFlag(*element, ax::minimizedAttribute) ||
            windows_.axFlag(*element, ax::fullScreenAttribute)) {
            continue;
        }
        if (!windows_.isStandardWindow(*element) && windows_.axTitle(*element).empty()) continue;
        if (accessibility.isAttributeSettable(*element, ax::sizeAttribute) != true) continue;
        if (accessibility.isAttributeSettable(*element, ax::positionAttribute) != true) continue;
        const Rect current = windows_.axFrame(*element).value_or(candidate.frame);
        std::optional<MirrorWindowRect> before;
        if (request.previousSnapshot) {
            if (auto recorded = request.previousSnapshot->windowFrames.find(candidate.windowID);
                recorded != request.previousSnapshot->windowFrames.end()) {
                before = toMirror(recorded->second);
            }
        }
        const auto decision = MirrorWindowRefitPolicy::decide({.currentFrame = toMirror(current),
                                                               .preRotationFrame = before,
                                                               .previousUsableBounds = previousUsable,
                                                               .targetUsableBounds = targetUsable,
                                                               .tolerance = mirrorTolerance});
        if (decision.kind != MirrorWindowRefitDecision::Kind::refit) continue;
        const Rect next = toRect(decision.frame);
        // A window that grows moves first, so that its app never clamps the
        // larger size to the display it is leaving.
        const bool grows =
            next.width > current.width + growthForMoveFirst || next.height > current.height + growthForMoveFirst;
        for (int round = 0; round < 2; ++round) {
            if (grows) {
                (void)accessibility.setAttributeValue(*element, ax::positionAttribute, next.origin());
                (void)accessibility.setAttributeValue(*element, ax::sizeAttribute, next.size());
            } else {
                (void)accessibility.setAttributeValue(*element, ax::sizeAttribute, next.size());
                (void)accessibility.setAttributeValue(*element, ax::positionAttribute, next.origin());
            }
        }
    }
}

bool WindowRefitter::hasVisibleWindowsOnVirtualDisplay(const DisplayRect& bounds) const {
    const Rect area = toRect(bounds);
    if (tooSmallTarget(area)) return false;
    return std::ranges::any_of(windowCatalog_->fetchOnscreenWindowsFast(), [&](const WindowInfo& window) {
        const Rect frame = frameOf(window);
        return !tooSmallForRefit(frame) && !window.bundleID.empty() &&
               !ExcludedApps::contains(*workspace_, window.bundleID) && StagingGeometry::isMostlyInside(frame, area);
    });
}

bool WindowRefitter::isEligibleOwner(int32_t pid) const {
    auto app = workspace_->runningApplication(pid);
    if (!app || app->isTerminated || app->activationPolicy != ActivationPolicy::regular) return false;
    return !app->bundleIdentifier || !ExcludedApps::contains(*workspace_, *app->bundleIdentifier);
}

Rect WindowRefitter::mainDisplayBounds() const {
    return windowServer_->displayBounds(windowServer_->mainDisplayID()).value_or(Rect{});
}

}  // namespace orvane
