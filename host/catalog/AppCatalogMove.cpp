// Moving a window onto the stage, asking apps for new windows, and the
// settle guard that keeps a placed window there while its app settles.

#include <algorithm>

#include "core/common/TextUtilities.h"
#include "host/catalog/AppCatalog.h"
#include "host/catalog/StagingGeometry.h"

namespace orvane {

namespace ax = accessibility;

void AppCatalog::moveExistingWindowToVirtualDisplay(MoveWindowRequest request, std::function<void(bool)> completion) {
    runJob([weak = weak_from_this(), request = std::move(request),
            completion = std::move(completion)](JobContext& context) {
        bool moved = false;
        if (auto self = weak.lock()) moved = self->moveExistingWindowToVirtualDisplay(context, request);
        if (completion) completion(moved);
    });
}

bool AppCatalog::moveExistingWindowToVirtualDisplay(JobContext& context, const MoveWindowRequest& request) {
    const Rect targetBounds{request.targetBounds.x, request.targetBounds.y, request.targetBounds.width,
                            request.targetBounds.height};
    const auto stage = StagingGeometry::stageRect(targetBounds);
    if (!windows_.isTrusted() || !stage) return false;
    auto window =
        windows_.windowOrSoleUnnumbered(request.windowID, windows_.axWindows(windows_.applicationElement(request.pid)));
    if (!window) return false;

    auto current = windows_.axFrame(*window);
    if (!current) current = windowCatalog_->windowBounds(request.windowID);
    const Rect remembered = StagingGeometry::frameToRemember(current, targetBounds, mainDisplayBounds());
    std::optional<StagingRecords::Entry> before;
    {
        std::lock_guard guard(lock_);
        before = records_.entry(request.windowID);
        records_.rememberMovedOntoStage(request.windowID, request.pid, request.bundleID, remembered);
    }
    schedulePersistStagedWindows();

    const Rect target = StagingGeometry::moveTargetFrame(current, *stage);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) (void)context.sleep(timing_.beforeRetry);
        if (moveAttempt(context, request.pid, *window, target, targetBounds)) return true;
    }
    // Two failed attempts. A window the catalog already held keeps its
    // record, so a restore still brings it home; one it took just now goes
    // back to the frame it was remembered with before it is forgotten.
    if (!before) windows_.applyFrame(remembered, *window);
    {
        std::lock_guard guard(lock_);
        if (before) {
            records_.restore(request.windowID, *before);
        } else {
            records_.forget(request.windowID);
        }
    }
    schedulePersistStagedWindows();
    return false;
}

bool AppCatalog::moveAttempt(JobContext& context, int32_t pid, const AccessibilityElement& window, const Rect& target,
                             const Rect& targetBounds) {
    auto& accessibility = windows_.accessibility();
    (void)accessibility.setAttributeValue(window, ax::sizeAttribute, target.size());
    (void)context.sleep(timing_.afterSize);
    (void)accessibility.setAttributeValue(window, ax::positionAttribute, target.origin());
    (void)context.sleep(timing_.afterPosition);
    (void)accessibility.setAttributeValue(window, ax::sizeAttribute, target.size());
    (void)accessibility.setAttributeValue(window, ax::positionAttribute, target.origin());
    (void)accessibility.performAction(window, ax::raiseAction);
    windows_.setFlag(window, ax::mainAttribute, true);
    windows_.setFlag(window, ax::focusedAttribute, true);
    (void)context.onQueue(
        *mainQueue_,
        [workspace = workspace_, pid] {
            auto app = workspace->runningApplication(pid);
            if (!app || app->isTerminated) return false;
            workspace->unhide(pid);
            return workspace->activate(pid, {});
        },
        timing_.mainQueueHop, "activate the moved window's app");
    (void)context.sleep(timing_.beforeVerify);
    auto number = windows_.windowNumber(window);
    auto frame = verifiedFrame(window, number.value_or(0));
    return frame && StagingGeometry::isMostlyInside(*frame, targetBounds);
}

std::optional<Rect> AppCatalog::verifiedFrame(const AccessibilityElement& window, uint32_t windowID) const {
    if (auto frame = windows_.axFrame(window)) return frame;
    if (windowID == 0) return std::nullopt;
    auto entry = windowServer_->window(windowID);
    if (!entry) return std::nullopt;
    return entry->bounds;
}

// ---- New windows.

std::optional<AccessibilityElement> AppCatalog::findNewWindowMenuItem(const AccessibilityElement& application) const {
    auto menuBar = windows_.elementAttribute(application, ax::menuBarAttribute);
    if (!menuBar) return std::nullopt;
    auto menus = windows_.elementList(*menuBar, ax::childrenAttribute);
    if (!menus) return std::nullopt;
    std::vector<std::string> titles;
    for (size_t index = 0; index < std::min(menus->size(), WindowChoice::searchedMenuCount); ++index) {
        titles.push_back(windows_.axTitle((*menus)[index]));
    }
    for (size_t index : WindowChoice::menuSearchOrder(titles)) {
        auto children = windows_.elementList((*menus)[index], ax::childrenAttribute);
        if (!children || children->empty()) continue;
        auto entries = windows_.elementList(children->front(), ax::childrenAttribute);
        if (!entries) continue;
        const size_t count = std::min(entries->size(), WindowChoice::searchedEntryCount);
        for (size_t entry = 0; entry < count; ++entry) {
            const auto& item = (*entries)[entry];
            auto enabled = windows_.accessibility().copyAttributeValue(item, ax::enabledAttribute);
            if (enabled && std::holds_alternative<bool>(*enabled) && !std::get<bool>(*enabled)) continue;
            if (WindowChoice::isNewWindowCommand(windows_.axTitle(item))) return item;
        }
    }
    return std::nullopt;
}

bool AppCatalog::pressNewWindowCommand(const AccessibilityElement& command) const {
    // A command with a submenu ("New Window ▸ Default, Private…") takes its
    // first enabled, titled entry.
    auto children = windows_.elementList(command, ax::childrenAttribute);
    if (children && !children->empty()) {
        if (auto entries = windows_.elementList(children->front(), ax::childrenAttribute)) {
            for (const auto& entry : *entries) {
                auto enabled = windows_.accessibility().copyAttributeValue(entry, ax::enabledAttribute);
                if (enabled && std::holds_alternative<bool>(*enabled) && !std::get<bool>(*enabled)) continue;
                if (windows_.axTitle(entry).empty()) continue;
                if (windows_.press(entry)) return true;
            }
        }
    }
    return windows_.press(command);
}

bool AppCatalog::requestNewWindow(JobContext& context, int32_t pid, const std::string& bundleID) {
    if (auto command = findNewWindowMenuItem(windows_.applicationElement(pid))) {
        if (pressNewWindowCommand(*command)) return true;
    }
    const std::string lower = asciiLowercased(bundleID);
    if (lower == "com.apple.finder") return runAppleScript(context, FixedRequest::newFileManagerWindow);
    if (lower == "com.apple.terminal") return runAppleScript(context, FixedRequest::newTerminalWindow);
    if (lower == "com.apple.safari") return runAppleScript(context, FixedRequest::newBrowserDocument);
    return false;
}

void AppCatalog::requestNewWindow(int32_t pid, std::string bundleID, std::function<void(bool)> completion) {
    runJob([weak = weak_from_this(), pid, bundleID = std::move(bundleID),
            completion = std::move(completion)](JobContext& context) {
        bool requested = false;
        if (auto self = weak.lock()) requested = self->requestNewWindow(context, pid, bundleID);
        if (completion) completion(requested);
    });
}

bool AppCatalog::runAppleScript(JobContext& context, FixedRequest request) {
    auto done = context.await<bool>(
        [launcher = launcher_, queue = queue_, request](std::function<void(bool)> finish) {
            launcher->perform(request, queue, std::move(finish));
        },
        timing_.launcher, "new-window request");
    return done.value_or(false);
}

void AppCatalog::openBundleViaLaunchServicesCLI(JobContext& context, const std::string& bundleID) {
    (void)context.awaitDone(
        [launcher = launcher_, queue = queue_, bundleID](std::function<void()> finish) {
            launcher->openBundle(bundleID, queue,
                                 [finish = std::move(finish)](std::expected<int32_t, LaunchError>) { finish(); });
        },
        timing_.launcher, "open by bundle ID");
}

// ---- Settle guard.

void AppCatalog::runSettleGuard(SettleGuardRequest request) {
    settleGuard_->run(request, [weak = weak_from_this()](const SettleGuardRequest& guarded) {
        auto self = weak.lock();
        return self && self->settleCheckApplies(guarded);
    });
}

bool AppCatalog::settleCheckApplies(const SettleGuardRequest& request) const {
    {
        std::lock_guard guard(lock_);
        if (!records_.isSpawned(request.windowID)) return false;
        if (request.placedAt < lastPhysicalHostActivityTime_) return false;
    }
    if (!windows_.isTrusted()) return false;
    const auto displays = onlineDisplayBounds(std::nullopt);
    if (!StagingGeometry::matchingDisplay(displays, request.targetBounds)) return false;
    auto window =
        windows_.axWindowWithNumber(request.windowID, windows_.axWindows(windows_.applicationElement(request.pid)));
    if (!window || windows_.axFlag(*window, ax::minimizedAttribute)) return false;
    auto frame = windows_.axFrame(*window);
    if (frame && !StagingGeometry::isMostlyInside(*frame, request.targetBounds)) {
        windows_.applyFrame(request.frame, *window);
    }
    return true;
}

}  // namespace orvane
