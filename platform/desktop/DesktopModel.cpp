#include "platform/desktop/DesktopModel.h"

#include <algorithm>

#include "core/common/Check.h"
#include "platform/desktop/DesktopSceneLoader.h"

namespace orvane {

std::shared_ptr<DesktopModel> DesktopModel::create(Runtime& runtime, DesktopScene scene) {
    return std::make_shared<DesktopModel>(Passkey{}, runtime, std::move(scene));
}

DesktopModel::DesktopModel(Passkey, Runtime& runtime, DesktopScene scene)
    : queue_(runtime.makeQueue("com.orvane.desktop", QualityOfService::userInteractive)),
      clock_(runtime.clock()),
      scene_(std::move(scene)) {
    auto valid = validateDesktopScene(scene_);
    ORVANE_CHECK(valid.has_value()) << message(valid.error());
}

// ---- reads -------------------------------------------------------------------------------------

DesktopScene DesktopModel::snapshot() const {
    std::lock_guard guard(mutex_);
    return scene_;
}

int32_t DesktopModel::hostPid() const {
    std::lock_guard guard(mutex_);
    return scene_.hostPid;
}

bool DesktopModel::accessibilityTrusted() const {
    std::lock_guard guard(mutex_);
    return scene_.accessibilityTrusted;
}

bool DesktopModel::screenRecordingAllowed() const {
    std::lock_guard guard(mutex_);
    return scene_.screenRecordingAllowed;
}

bool DesktopModel::accessibilityWindowLookup() const {
    std::lock_guard guard(mutex_);
    return scene_.accessibilityWindowLookup;
}

std::optional<NightShiftStatus> DesktopModel::nightShift() const {
    std::lock_guard guard(mutex_);
    return scene_.nightShift;
}

std::optional<SceneDisplay> DesktopModel::display(uint32_t displayID) const {
    std::lock_guard guard(mutex_);
    for (const auto& display : scene_.displays) {
        if (display.displayID == displayID) return display;
    }
    return std::nullopt;
}

std::vector<SceneDisplay> DesktopModel::displays() const {
    std::lock_guard guard(mutex_);
    return scene_.displays;
}

uint32_t DesktopModel::mainDisplayID() const {
    std::lock_guard guard(mutex_);
    for (const auto& display : scene_.displays) {
        if (display.isMain) return display.displayID;
    }
    return 0;
}

std::optional<SceneApp> DesktopModel::app(int32_t pid) const {
    std::lock_guard guard(mutex_);
    for (const auto& app : scene_.apps) {
        if (app.pid == pid) return app;
    }
    return std::nullopt;
}

std::vector<SceneApp> DesktopModel::apps() const {
    std::lock_guard guard(mutex_);
    return scene_.apps;
}

std::optional<SceneWindow> DesktopModel::window(uint32_t number) const {
    std::lock_guard guard(mutex_);
    for (const auto& window : scene_.windows) {
        if (window.number == number) return window;
    }
    return std::nullopt;
}

std::vector<SceneWindow> DesktopModel::windows() const {
    std::lock_guard guard(mutex_);
    return scene_.windows;
}

std::vector<uint32_t> DesktopModel::windowNumbers(int32_t pid) const {
    std::lock_guard guard(mutex_);
    std::vector<uint32_t> numbers;
    for (const auto& window : scene_.windows) {
        if (window.ownerPid == pid) numbers.push_back(window.number);
    }
    return numbers;
}

void DesktopModel::visibleWindows(std::vector<VisibleWindow>& out) const {
    out.clear();
    std::lock_guard guard(mutex_);
    for (const auto& window : scene_.windows) {
        if (!window.isOnScreen || window.isMinimised || window.alpha <= 0) continue;
        out.push_back({window.number, window.bounds, window.colorRGB});
    }
}

std::vector<DesktopEvent> DesktopModel::events() const {
    std::lock_guard guard(mutex_);
    return events_;
}

// ---- switches ----------------------------------------------------------------------------------

void DesktopModel::setAccessibilityTrusted(bool trusted) {
    std::lock_guard guard(mutex_);
    scene_.accessibilityTrusted = trusted;
}

void DesktopModel::setScreenRecordingAllowed(bool allowed) {
    std::lock_guard guard(mutex_);
    scene_.screenRecordingAllowed = allowed;
}

void DesktopModel::setAccessibilityWindowLookup(bool available) {
    std::lock_guard guard(mutex_);
    scene_.accessibilityWindowLookup = available;
}

void DesktopModel::setNightShift(std::optional<NightShiftStatus> status) {
    std::lock_guard guard(mutex_);
    scene_.nightShift = status;
}

// ---- displays ----------------------------------------------------------------------------------

SceneDisplay* DesktopModel::findDisplayLocked(uint32_t displayID) {
    for (auto& display : scene_.displays) {
        if (display.displayID == displayID) return &display;
    }
    return nullptr;
}

SceneDisplay& DesktopModel::displayLocked(uint32_t displayID) {
    auto* display = findDisplayLocked(displayID);
    ORVANE_CHECK(display != nullptr) << "no display " << displayID;
    return *display;
}

void DesktopModel::setDisplayMode(uint32_t displayID, DisplayMode mode) {
    std::lock_guard guard(mutex_);
    displayLocked(displayID);
    changeModeLocked(displayID, mode, std::chrono::milliseconds::zero());
}

void DesktopModel::setDisplayOnline(uint32_t displayID, bool online) {
    std::lock_guard guard(mutex_);
    displayLocked(displayID).isOnline = online;
}

void DesktopModel::setMirror(uint32_t displayID, uint32_t primaryDisplayID) {
    std::lock_guard guard(mutex_);
    if (primaryDisplayID != 0) displayLocked(primaryDisplayID);
    displayLocked(displayID).mirrorOf = primaryDisplayID;
}

void DesktopModel::setDisplayModes(uint32_t displayID, std::vector<DisplayMode> modes) {
    std::lock_guard guard(mutex_);
    displayLocked(displayID).modes = std::move(modes);
}

// ---- apps --------------------------------------------------------------------------------------

SceneApp* DesktopModel::appLocked(int32_t pid) {
    for (auto& app : scene_.apps) {
        if (app.pid == pid) return &app;
    }
    return nullptr;
}

void DesktopModel::launchApp(SceneApp app) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(app.pid > 0 && appLocked(app.pid) == nullptr) << "pid " << app.pid << " taken";
    scene_.apps.push_back(std::move(app));
}

void DesktopModel::terminateApp(int32_t pid) {
    std::lock_guard guard(mutex_);
    auto* app = appLocked(pid);
    ORVANE_CHECK(app != nullptr) << "no app " << pid;
    app->isTerminated = true;
    std::erase_if(scene_.windows, [pid](const SceneWindow& window) { return window.ownerPid == pid; });
}

void DesktopModel::setAccessibilityBehaviour(int32_t pid, AccessibilityBehaviour behaviour) {
    std::lock_guard guard(mutex_);
    auto* app = appLocked(pid);
    ORVANE_CHECK(app != nullptr) << "no app " << pid;
    app->accessibility = behaviour;
}

bool DesktopModel::activateApp(int32_t pid, bool allWindows) {
    std::lock_guard guard(mutex_);
    const auto* app = appLocked(pid);
    if (app == nullptr || app->isTerminated) return false;
    std::vector<uint32_t> numbers;
    for (const auto& window : scene_.windows) {
        if (window.ownerPid == pid && window.layer == 0) numbers.push_back(window.number);
    }
    if (!allWindows && numbers.size() > 1) numbers.resize(1);
    // Raising back to front keeps the app's own order among its windows.
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) raiseLocked(*it);
    events_.push_back({DesktopEvent::Kind::activate, pid, 0});
    return true;
}

// ---- windows -----------------------------------------------------------------------------------

std::vector<SceneWindow>::iterator DesktopModel::windowLocked(uint32_t number) {
    auto found = std::find_if(scene_.windows.begin(), scene_.windows.end(),
                              [number](const SceneWindow& window) { return window.number == number; });
    ORVANE_CHECK(found != scene_.windows.end()) << "no window " << number;
    return found;
}

void DesktopModel::insertFrontOfLayerLocked(SceneWindow window) {
    // The list is ordered by layer, highest first; a window goes in front of
    // the others of its layer.
    auto at = std::find_if(scene_.windows.begin(), scene_.windows.end(),
                           [&window](const SceneWindow& other) { return other.layer <= window.layer; });
    scene_.windows.insert(at, std::move(window));
}

bool DesktopModel::raiseLocked(uint32_t number) {
    auto found = std::find_if(scene_.windows.begin(), scene_.windows.end(),
                              [number](const SceneWindow& window) { return window.number == number; });
    if (found == scene_.windows.end()) return false;
    SceneWindow window = std::move(*found);
    scene_.windows.erase(found);
    insertFrontOfLayerLocked(std::move(window));
    return true;
}

uint32_t DesktopModel::openWindow(SceneWindow window) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(appLocked(window.ownerPid) != nullptr) << "no app " << window.ownerPid;
    if (window.number == 0) {
        uint32_t highest = 0;
        for (const auto& other : scene_.windows) highest = std::max(highest, other.number);
        window.number = highest + 1;
    }
    for (const auto& other : scene_.windows) ORVANE_CHECK(other.number != window.number) << "window number taken";
    const uint32_t number = window.number;
    insertFrontOfLayerLocked(std::move(window));
    return number;
}

void DesktopModel::closeWindow(uint32_t number) {
    std::lock_guard guard(mutex_);
    scene_.windows.erase(windowLocked(number));
}

void DesktopModel::moveWindow(uint32_t number, Rect bounds) {
    std::lock_guard guard(mutex_);
    windowLocked(number)->bounds = bounds;
}

void DesktopModel::setWindowTitle(uint32_t number, std::string title) {
    std::lock_guard guard(mutex_);
    windowLocked(number)->title = std::move(title);
}

void DesktopModel::setWindowOnScreen(uint32_t number, bool onScreen) {
    std::lock_guard guard(mutex_);
    windowLocked(number)->isOnScreen = onScreen;
}

bool DesktopModel::setWindowMinimised(uint32_t number, bool minimised) {
    std::lock_guard guard(mutex_);
    for (auto& window : scene_.windows) {
        if (window.number != number) continue;
        window.isMinimised = minimised;
        window.isOnScreen = !minimised;
        return true;
    }
    return false;
}

bool DesktopModel::raiseWindow(uint32_t number) {
    std::lock_guard guard(mutex_);
    return raiseLocked(number);
}

void DesktopModel::recordEvent(DesktopEvent event) {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
}

bool DesktopModel::requestWindowFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size) {
    AccessibilityBehaviour behaviour;
    {
        std::lock_guard guard(mutex_);
        auto found = std::find_if(scene_.windows.begin(), scene_.windows.end(),
                                  [number](const SceneWindow& window) { return window.number == number; });
        if (found == scene_.windows.end()) return false;
        const auto* owner = appLocked(found->ownerPid);
        behaviour = owner ? owner->accessibility : AccessibilityBehaviour{};
    }
    if (!behaviour.appliesChanges) return true;
    if (behaviour.applyDelay <= std::chrono::milliseconds::zero()) {
        applyFrame(number, origin, size);
        return true;
    }
    queue_->asyncAfter(behaviour.applyDelay, [weak = weak_from_this(), number, origin, size] {
        if (auto self = weak.lock()) self->applyFrame(number, origin, size);
    });
    return true;
}

void DesktopModel::applyFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size) {
    std::lock_guard guard(mutex_);
    for (auto& window : scene_.windows) {
        if (window.number != number) continue;
        if (origin) {
            window.bounds.x = origin->x;
            window.bounds.y = origin->y;
        }
        if (size) {
            window.bounds.width = size->width;
            window.bounds.height = size->height;
        }
        return;  // a window closed meanwhile is simply gone
    }
}

}  // namespace orvane
