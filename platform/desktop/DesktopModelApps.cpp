// The apps of the simulated desktop and the workspace's side of them: launch,
// end, activation, hiding, the frontmost app, installed apps, the keys an app
// acts on, and the workspace notifications.
#include <algorithm>

#include "core/common/Check.h"
#include "platform/desktop/DesktopModel.h"

namespace orvane {

namespace {

constexpr uint16_t keyW = 13;
constexpr uint16_t keyM = 46;

}  // namespace

std::string_view toString(WorkspaceNotification notification) {
    switch (notification) {
        case WorkspaceNotification::didActivateApplication: return "didActivateApplication";
        case WorkspaceNotification::activeSpaceDidChange: return "activeSpaceDidChange";
        case WorkspaceNotification::didLaunchApplication: return "didLaunchApplication";
        case WorkspaceNotification::didTerminateApplication: return "didTerminateApplication";
        case WorkspaceNotification::didHideApplication: return "didHideApplication";
        case WorkspaceNotification::didUnhideApplication: return "didUnhideApplication";
    }
    return "unknown";
}

std::string_view message(WorkspaceError error) {
    switch (error) {
        case WorkspaceError::notFound: return "no such application or handler";
        case WorkspaceError::launchFailed: return "the application could not be started";
        case WorkspaceError::timedOut: return "the application did not start in time";
    }
    return "unknown workspace error";
}

SceneApp* DesktopModel::appLocked(int32_t pid) {
    for (auto& app : scene_.apps) {
        if (app.pid == pid) return &app;
    }
    return nullptr;
}

const SceneApp* DesktopModel::appLocked(int32_t pid) const {
    for (const auto& app : scene_.apps) {
        if (app.pid == pid) return &app;
    }
    return nullptr;
}

int32_t DesktopModel::frontmostPid() const {
    std::shared_lock guard(mutex_);
    return frontmostPidLocked();
}

int32_t DesktopModel::frontmostPidLocked() const {
    if (const auto* app = appLocked(scene_.frontmostPid); app && !app->isTerminated) return app->pid;
    for (const auto& window : windows_.all()) {
        if (window.layer == 0 && windowVisibleLocked(window)) return window.ownerPid;
    }
    return 0;
}

void DesktopModel::setFrontmostLocked(int32_t pid) {
    if (scene_.frontmostPid == pid) return;
    scene_.frontmostPid = pid;
    noteLocked(WorkspaceNotification::didActivateApplication, pid);
}

void DesktopModel::noteLocked(WorkspaceNotification kind, int32_t pid) {
    // Posting does not run an observer here, so it may happen under the mutex.
    notifier_->post(kind, pid);
}

Workspace::ObserverToken DesktopModel::addWorkspaceObserver(Workspace::Observer observer) {
    return notifier_->add(std::move(observer));
}

void DesktopModel::removeWorkspaceObserver(Workspace::ObserverToken token) { notifier_->remove(token); }

void DesktopModel::launchApp(SceneApp app) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(app.pid > 0 && appLocked(app.pid) == nullptr) << "pid " << app.pid << " taken";
    const int32_t pid = app.pid;
    journal_->appLaunch(pid, app.bundleID);
    scene_.apps.push_back(std::move(app));
    noteLocked(WorkspaceNotification::didLaunchApplication, pid);
}

void DesktopModel::terminateApp(int32_t pid) {
    std::lock_guard guard(mutex_);
    auto* app = appLocked(pid);
    ORVANE_CHECK(app != nullptr) << "no app " << pid;
    app->isTerminated = true;
    for (const uint32_t number : windows_.numbersOf(pid)) closeWindowLocked(number);
    if (scene_.frontmostPid == pid) scene_.frontmostPid = 0;
    noteLocked(WorkspaceNotification::didTerminateApplication, pid);
}

void DesktopModel::setAccessibilityBehaviour(int32_t pid, AccessibilityBehaviour behaviour) {
    updateApp(pid, [&behaviour](SceneApp& app) { app.accessibility = behaviour; });
}

void DesktopModel::updateApp(int32_t pid, const std::function<void(SceneApp&)>& change) {
    std::lock_guard guard(mutex_);
    auto* app = appLocked(pid);
    ORVANE_CHECK(app != nullptr) << "no app " << pid;
    change(*app);
    ORVANE_CHECK(app->pid == pid) << "an app's pid cannot change";
}

bool DesktopModel::activateApp(int32_t pid, bool allWindows) {
    std::lock_guard guard(mutex_);
    const auto* app = appLocked(pid);
    if (app == nullptr || app->isTerminated) return false;
    if (app->staysBehind != SceneApp::StaysBehind::never) {
        // Its menu bar shows; its windows stay in their set.
        activatedLocked(pid);
        return true;
    }
    std::vector<uint32_t> numbers;
    for (const auto& window : windows_.all()) {
        if (window.ownerPid == pid && window.layer == 0) numbers.push_back(window.number);
    }
    if (!allWindows && numbers.size() > 1) numbers.resize(1);
    // Raising back to front keeps the app's own order among its windows.
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) raiseWindowLocked(*it);
    activatedLocked(pid);
    return true;
}

void DesktopModel::activatedLocked(int32_t pid) {
    events_.push_back({DesktopEvent::Kind::activate, pid, 0});
    const auto* app = appLocked(pid);
    journal_->appActivate(pid, app ? std::string_view(app->bundleID) : std::string_view());
    setFrontmostLocked(pid);
}

void DesktopModel::bringAppForward(int32_t pid) {
    {
        std::lock_guard guard(mutex_);
        auto* app = appLocked(pid);
        if (app == nullptr || app->staysBehind != SceneApp::StaysBehind::untilOpened) return;
        app->staysBehind = SceneApp::StaysBehind::never;
        for (const uint32_t number : windows_.numbersOf(pid)) {
            auto& window = windows_.at(number);
            if (window.layer == 0) window.isOnScreen = true;
        }
    }
    activateApp(pid, true);
}

bool DesktopModel::setAppHidden(int32_t pid, bool hidden) {
    std::lock_guard guard(mutex_);
    auto* app = appLocked(pid);
    if (app == nullptr || app->isTerminated) return false;
    if (app->isHidden == hidden) return true;
    app->isHidden = hidden;
    if (!hidden) events_.push_back({DesktopEvent::Kind::unhide, pid, 0});
    journal_->appHide(pid, app->bundleID, hidden);
    noteLocked(hidden ? WorkspaceNotification::didHideApplication : WorkspaceNotification::didUnhideApplication, pid);
    return true;
}

int32_t DesktopModel::launchInstalledApp(const SceneInstalledApp& installed, bool withWindow) {
    std::lock_guard guard(mutex_);
    int32_t pid = 5000;
    for (const auto& app : scene_.apps) pid = std::max(pid, app.pid + 1);
    scene_.apps.push_back(
        {.pid = pid, .bundleID = installed.bundleID, .name = installed.name, .bundlePath = installed.bundlePath});
    if (withWindow) windows_.open({.ownerPid = pid, .bounds = installed.firstWindowBounds, .title = installed.name});
    events_.push_back({DesktopEvent::Kind::launch, pid, 0});
    journal_->appLaunch(pid, installed.bundleID);
    noteLocked(WorkspaceNotification::didLaunchApplication, pid);
    return pid;
}

void DesktopModel::keyEffectsLocked(const SystemEvent& event) {
    if (event.type != SystemEventType::keyDown) return;
    const int32_t pid = frontmostPidLocked();
    auto* app = appLocked(pid);
    if (app == nullptr) return;
    const auto& behaviour = app->accessibility;
    if (!event.text.empty()) {
        if (behaviour.typesIntoFocusedField && !app->focusPath.empty()) {
            auto& attributes = app->focusPath.back().attributes;
            auto value = std::find_if(attributes.begin(), attributes.end(),
                                      [](const auto& entry) { return entry.first == "AXValue"; });
            if (value == attributes.end()) value = attributes.insert(attributes.end(), {"AXValue", std::string()});
            if (auto* text = std::get_if<std::string>(&value->second)) {
                *text += utf8FromUtf16(event.text);
                journal_->fieldValue(pid, *text);
            }
        }
        return;
    }
    if ((event.flags & event_flag::command) == 0) return;
    auto* front = windows_.findFront([this, pid](const SceneWindow& window) {
        return window.ownerPid == pid && window.layer == 0 && windowVisibleLocked(window);
    });
    if (front == nullptr) return;
    if (event.keyCode == keyW && behaviour.closesOnCommandW) {
        events_.push_back({DesktopEvent::Kind::close, pid, front->number});
        closeWindowLocked(front->number);
    } else if (event.keyCode == keyM && behaviour.minimisesOnCommandM) {
        events_.push_back({DesktopEvent::Kind::minimise, pid, front->number});
        setWindowMinimisedLocked(front->number, true);
    }
}

bool DesktopModel::readApp(int32_t pid, const std::function<void(const SceneApp&)>& read) const {
    std::shared_lock guard(mutex_);
    for (const auto& app : scene_.apps) {
        if (app.pid != pid) continue;
        read(app);
        return true;
    }
    return false;
}

}  // namespace orvane
