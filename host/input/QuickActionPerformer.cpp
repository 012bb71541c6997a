#include "host/input/QuickActionPerformer.h"

#include <algorithm>
#include <vector>

#include "host/input/SyntheticEvents.h"
#include "platform/desktop/AccessibilityFrame.h"

namespace orvane {

namespace {

namespace ax = accessibility;
using QuickPolicy = QuickActionPolicy;

std::string lowerAttribute(const Accessibility& accessibility, const AccessibilityElement& element,
                           std::string_view attribute) {
    auto value = accessibility.copyAttributeValue(element, attribute);
    if (!value) return {};
    const auto* text = std::get_if<std::string>(&*value);
    if (!text) return {};
    std::string out = *text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::shared_ptr<QuickActionPerformer> QuickActionPerformer::create(Parts parts, TargetWindowFinder finder,
                                                                   std::weak_ptr<Injector> injector) {
    return std::make_shared<QuickActionPerformer>(Passkey{}, std::move(parts), std::move(finder), std::move(injector));
}

QuickActionPerformer::QuickActionPerformer(Passkey, Parts parts, TargetWindowFinder finder,
                                           std::weak_ptr<Injector> injector)
    : parts_(std::move(parts)), finder_(std::move(finder)), injector_(std::move(injector)) {}

std::function<Point()> QuickActionPerformer::referencePointOf(Injector& injector) {
    return [&injector] { return injector.referencePoint(); };
}

void QuickActionPerformer::perform(QuickMacAction action) {
    const auto injector = injector_.lock();
    if (!injector) return;
    switch (action) {
        case QuickMacAction::missionControl:
            if (sendDockNotification(action)) return;
            if (parts_.pathExists && parts_.pathExists(missionControlPath)) return openMissionControl();
            return postShortcut(*QuickPolicy::shortcut(action));
        case QuickMacAction::showDesktop:
        case QuickMacAction::appExpose:
            if (sendDockNotification(action)) return;
            return postShortcut(*QuickPolicy::shortcut(action));
        case QuickMacAction::notificationCenter: return openNotificationCenter(*injector);
        case QuickMacAction::revealDock: return revealDock(*injector);
        case QuickMacAction::tileWindowLeft:
        case QuickMacAction::tileWindowRight:
        case QuickMacAction::maximizeWindow:
        case QuickMacAction::minimizeWindow:
        case QuickMacAction::centerWindow: return arrangeTargetWindow(*injector, action);
        case QuickMacAction::switchWindowNext: return stepWindow(+1);
        case QuickMacAction::switchWindowPrev: return stepWindow(-1);
        case QuickMacAction::toggleFullScreen: return toggleFullScreen(*injector);
        case QuickMacAction::exitFullScreen: return exitFullScreen(*injector);
        default:
            if (auto shortcut = QuickPolicy::shortcut(action)) postShortcut(*shortcut);
            return;
    }
}

void QuickActionPerformer::postShortcut(QuickActionPolicy::Shortcut shortcut) {
    for (const bool down : {true, false}) {
        auto event = SyntheticEvents::key(shortcut.keyCode, down);
        SyntheticEvents::tag(event, shortcut.flags);
        // An event the poster cannot make is skipped with its report.
        if (parts_.poster->isAvailable()) parts_.poster->post(event);
    }
}

bool QuickActionPerformer::sendDockNotification(QuickMacAction action) {
    const auto name = QuickPolicy::dockNotification(action);
    if (!name || !parts_.dock) return false;
    return parts_.dock->send(*name) == 0;
}

void QuickActionPerformer::openMissionControl() {
    auto main = parts_.runtime.mainQueue();
    main->async([workspace = parts_.workspace, main] {
        workspace->openApplication(missionControlPath, {}, main, [](std::expected<int32_t, WorkspaceError>) {});
    });
}

void QuickActionPerformer::activateOnMainQueue(int32_t pid) {
    parts_.runtime.mainQueue()->async([workspace = parts_.workspace, pid] {
        const auto app = workspace->runningApplication(pid);
        if (!app || app->isTerminated) return;
        (void)workspace->activate(pid, ActivationOptions::fromRaw(0));
    });
}

// ---- Notification Center and the Dock ------------------------------------------------------------

bool QuickActionPerformer::pressControlCenterClockItem() {
    const auto apps = parts_.workspace->runningApplications(controlCenterBundleID);
    if (apps.empty()) return false;
    const auto& accessibility = *parts_.accessibility;
    const auto app = accessibility.applicationElement(apps.front().pid);
    for (const auto attribute : {ax::extrasMenuBarAttribute, ax::menuBarAttribute}) {
        const auto bar = TargetWindowFinder::elementAttribute(accessibility, app, attribute);
        if (!bar) continue;
        for (const auto& child : TargetWindowFinder::elementList(accessibility, *bar, ax::childrenAttribute)) {
            const std::string identifier = lowerAttribute(accessibility, child, "AXIdentifier");
            const std::string subrole = lowerAttribute(accessibility, child, ax::subroleAttribute);
            const bool clock = identifier.find("clock") != std::string::npos ||
                               identifier.find("notification") != std::string::npos ||
                               subrole.find("clock") != std::string::npos;
            if (clock && parts_.accessibility->performAction(child, ax::pressAction)) return true;
        }
    }
    return false;
}

void QuickActionPerformer::openNotificationCenter(Injector& injector) {
    if (pressControlCenterClockItem()) return;
    const Rect bounds = injector.captureTarget().bounds;
    const Point remembered = injector.lastKnownPointer(bounds);
    const Point click{bounds.maxX() - 18, bounds.y + 12};
    injector.postMouseMove(click, 0, 0);
    injector.postMouseButton(0, true, 1, click);
    injector.postMouseButton(0, false, 1, click);
    injector.storePoint(remembered);
    injector.postMouseMove(remembered, 0, 0);
}

void QuickActionPerformer::revealDock(Injector& injector) {
    const CaptureTarget target = injector.captureTarget();
    if (target.mode == CaptureMode::virtualDisplay || target.mode == CaptureMode::appStage) return;
    const Point point{target.bounds.centre().x, target.bounds.maxY() - 1};
    injector.storePoint(point);
    injector.postMouseMove(point, 0, 8);
    parts_.queue->asyncAfter(dockRevealPause, [weak = injector_, point] {
        if (auto injector = weak.lock()) injector->postMouseMove(point, 0, 10);
    });
}

// ---- the target window ---------------------------------------------------------------------------

void QuickActionPerformer::arrangeTargetWindow(Injector& injector, QuickMacAction action) {
    const bool trusted = parts_.accessibility->isProcessTrusted();
    const Rect bounds = injector.captureTarget().bounds;
    const auto target = trusted ? finder_.windowAt(injector.referencePoint(), bounds) : std::nullopt;
    if (action == QuickMacAction::minimizeWindow) {
        if (target) {
            (void)parts_.accessibility->setAttributeValue(target->element, ax::minimizedAttribute, true);
            return;
        }
        return postShortcut(*QuickPolicy::shortcut(action));
    }
    if (!target) return;
    const Rect frame = QuickPolicy::arrangedFrame(*QuickPolicy::arrangement(action), bounds);
    auto& accessibility = *parts_.accessibility;
    // Size, position, then both again: an app that keeps the window on
    // screen may refuse the size before the window has moved.
    for (int round = 0; round < 2; ++round) {
        (void)accessibility.setAttributeValue(target->element, ax::sizeAttribute, frame.size());
        (void)accessibility.setAttributeValue(target->element, ax::positionAttribute, frame.origin());
    }
    (void)accessibility.performAction(target->element, ax::raiseAction);
    (void)accessibility.setAttributeValue(target->element, ax::mainAttribute, true);
}

// ---- switching windows ---------------------------------------------------------------------------

void QuickActionPerformer::stepWindow(int delta) {
    auto fallback = [weak = weak_from_this(), previous = delta < 0] {
        auto self = weak.lock();
        if (!self) return;
        self->parts_.queue->async([weak, previous] {
            if (auto performer = weak.lock()) performer->switchWindowFallback(previous);
        });
    };
    if (!parts_.rail) return fallback();
    parts_.rail->stepWindowAsync(delta, std::move(fallback));
}

void QuickActionPerformer::switchWindowFallback(bool previous) {
    const auto injector = injector_.lock();
    if (!injector) return;
    const uint64_t flags = QuickPolicy::commandFlag | (previous ? QuickPolicy::shiftFlag : 0);
    const CaptureTarget target = injector->captureTarget();
    const auto shortcut = [&] {
        const bool frontAppWindows = target.mode == CaptureMode::virtualDisplay || target.mode == CaptureMode::appStage;
        postShortcut({frontAppWindows ? QuickPolicy::graveAccentKey : QuickPolicy::tabKey, flags});
    };
    if (!parts_.accessibility->isProcessTrusted()) return postShortcut({QuickPolicy::tabKey, flags});
    std::vector<uint32_t> candidates;
    for (const auto& window : parts_.windowCatalog->fetchOnscreenWindowsFast()) {
        const Rect frame{window.frameX, window.frameY, window.width, window.height};
        if (frame.width < QuickPolicy::smallestSwitchWidth || frame.height < QuickPolicy::smallestSwitchHeight)
            continue;
        if (QuickPolicy::coversShare(frame, target.bounds, QuickPolicy::targetAreaShare))
            candidates.push_back(window.windowID);
    }
    const auto chosen = QuickPolicy::switchTarget(candidates, previous);
    const auto window = chosen ? finder_.ownedWindow(*chosen) : std::nullopt;
    if (!window) return shortcut();
    auto& accessibility = *parts_.accessibility;
    (void)accessibility.performAction(window->element, ax::raiseAction);
    (void)accessibility.setAttributeValue(window->element, ax::mainAttribute, true);
    (void)accessibility.setAttributeValue(window->element, ax::focusedAttribute, true);
    activateOnMainQueue(window->pid);
}

// ---- full screen ---------------------------------------------------------------------------------

void QuickActionPerformer::toggleFullScreen(Injector& injector) {
    const auto fallback = QuickPolicy::shortcut(QuickMacAction::toggleFullScreen);
    if (!parts_.accessibility->isProcessTrusted()) return postShortcut(*fallback);
    const auto target = finder_.windowAt(injector.referencePoint(), injector.captureTarget().bounds);
    if (!target) return postShortcut(*fallback);
    auto& accessibility = *parts_.accessibility;
    (void)accessibility.performAction(target->element, ax::raiseAction);
    (void)accessibility.setAttributeValue(target->element, ax::mainAttribute, true);
    activateOnMainQueue(target->pid);
    const bool fullScreen = finder_.boolAttribute(target->element, ax::fullScreenAttribute).value_or(false);
    if (finder_.isSettable(target->element, ax::fullScreenAttribute) &&
        accessibility.setAttributeValue(target->element, ax::fullScreenAttribute, !fullScreen)) {
        return;
    }
    if (finder_.pressElementAttribute(target->element, ax::fullScreenButtonAttribute)) return;
    postShortcut(*fallback);
}

void QuickActionPerformer::exitFullScreen(Injector& injector) {
    if (!parts_.accessibility->isProcessTrusted()) return;
    const auto target = finder_.fullScreenCandidate(injector.captureTarget().bounds, referencePointOf(injector));
    if (!target || finder_.boolAttribute(target->element, ax::fullScreenAttribute) != true) return;
    auto& accessibility = *parts_.accessibility;
    (void)accessibility.performAction(target->element, ax::raiseAction);
    (void)accessibility.setAttributeValue(target->element, ax::mainAttribute, true);
    activateOnMainQueue(target->pid);
    if (finder_.isSettable(target->element, ax::fullScreenAttribute) &&
        accessibility.setAttributeValue(target->element, ax::fullScreenAttribute, false)) {
        return;
    }
    if (finder_.pressElementAttribute(target->element, ax::fullScreenButtonAttribute)) return;
    postShortcut(*QuickPolicy::shortcut(QuickMacAction::toggleFullScreen));
}

// ---- closing -------------------------------------------------------------------------------------

bool QuickActionPerformer::closeTargetWindow(const std::string& bundleID, std::optional<uint32_t> windowID) {
    if (bundleID.empty()) return false;
    std::optional<RunningApplication> app;
    for (auto& each : parts_.workspace->runningApplications(bundleID)) {
        if (!each.isTerminated) {
            app = std::move(each);
            break;
        }
    }
    if (!app) return false;
    auto& accessibility = *parts_.accessibility;
    if (accessibility.isProcessTrusted() && !finder_.isOwnProcessOffMain(app->pid)) {
        const auto appElement = accessibility.applicationElement(app->pid);
        std::vector<AccessibilityElement> windows;
        if (auto value = accessibility.copyAttributeValue(appElement, ax::windowsAttribute)) {
            if (auto* list = std::get_if<std::vector<AccessibilityElement>>(&*value)) windows = std::move(*list);
        }
        std::optional<AccessibilityElement> window;
        const auto owner = windowID ? parts_.windowCatalog->windowOwnerInfo(*windowID) : std::nullopt;
        if (owner && !windows.empty()) {
            window = windows.front();
            for (size_t i = 1; i < windows.size(); ++i) {
                if (finder_.isCloserFrameMatch(windows[i], *window, owner->bounds)) window = windows[i];
            }
        } else {
            auto focused = accessibility.copyAttributeValue(appElement, ax::focusedWindowAttribute);
            if (focused && std::holds_alternative<AccessibilityElement>(*focused)) {
                window = std::get<AccessibilityElement>(*focused);
            } else if (!windows.empty()) {
                window = windows.front();
            }
        }
        if (window) {
            accessibility.setMessagingTimeout(*window, TargetWindowFinder::windowMessagingTimeout);
            if (finder_.pressElementAttribute(*window, ax::closeButtonAttribute)) return true;
        }
    }
    // The keyboard way: bring the app forward and close its front window,
    // but only if it is still in front by then, so that the shortcut never
    // closes another app's window.
    const int32_t pid = app->pid;
    auto main = parts_.runtime.mainQueue();
    activateOnMainQueue(pid);
    main->asyncAfter(closeShortcutDelay, [weak = weak_from_this(), pid] {
        auto self = weak.lock();
        if (!self) return;
        const auto front = self->parts_.workspace->frontmostApplication();
        if (front && front->pid == pid) self->postCloseWindowShortcut();
    });
    return true;
}

void QuickActionPerformer::postCloseWindowShortcut() {
    postShortcut({QuickActionPolicy::keyW, QuickActionPolicy::commandFlag});
}

}  // namespace orvane
