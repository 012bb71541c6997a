#include "platform/desktop/DesktopModel.h"

#include <algorithm>
#include <utility>

#include "core/common/Check.h"
#include "platform/desktop/DesktopSceneLoader.h"

namespace orvane {

namespace {

DesktopScene validated(DesktopScene scene) {
    auto valid = validateDesktopScene(scene);
    ORVANE_CHECK(valid.has_value()) << message(valid.error());
    return scene;
}

}  // namespace

std::shared_ptr<DesktopModel> DesktopModel::create(Runtime& runtime, DesktopScene scene,
                                                   std::shared_ptr<DesktopJournal> journal) {
    return std::make_shared<DesktopModel>(Passkey{}, runtime, std::move(scene), std::move(journal));
}

DesktopModel::DesktopModel(Passkey, Runtime& runtime, DesktopScene scene, std::shared_ptr<DesktopJournal> journal)
    : journal_(journal ? std::move(journal) : std::make_shared<DesktopJournal>()),
      queue_(runtime.makeQueue("com.orvane.desktop", QualityOfService::userInteractive)),
      clock_(runtime.clock()),
      notifier_(std::make_shared<WorkspaceNotifier>(runtime.mainQueue())),
      scene_(validated(std::move(scene))),
      // The displays, the windows, the pointer and the audio devices live in their own parts from here on.
      displays_(DesktopDisplays::create(queue_, clock_, std::exchange(scene_.displays, {}))),
      windows_(std::exchange(scene_.windows, {})),
      pointer_(std::exchange(scene_.pointer, {}), runtime.clock().monotonicNs()),
      audio_(std::exchange(scene_.audio, {})) {}

// ---- reads -------------------------------------------------------------------------------------

DesktopScene DesktopModel::snapshot() const {
    DesktopScene scene;
    {
        std::shared_lock guard(mutex_);
        scene = scene_;
        scene.windows = windows_.all();
        scene.pointer = pointer_.state();
    }
    scene.displays = displays_->displays();
    scene.audio = audio_.snapshot();
    return scene;
}

int32_t DesktopModel::hostPid() const {
    std::shared_lock guard(mutex_);
    return scene_.hostPid;
}

bool DesktopModel::accessibilityTrusted() const {
    std::shared_lock guard(mutex_);
    return scene_.accessibilityTrusted;
}

bool DesktopModel::screenRecordingAllowed() const {
    std::shared_lock guard(mutex_);
    return scene_.screenRecordingAllowed;
}

bool DesktopModel::accessibilityWindowLookup() const {
    std::shared_lock guard(mutex_);
    return scene_.accessibilityWindowLookup;
}

std::optional<NightShiftStatus> DesktopModel::nightShift() const {
    std::shared_lock guard(mutex_);
    return scene_.nightShift;
}

std::optional<SceneApp> DesktopModel::app(int32_t pid) const {
    std::shared_lock guard(mutex_);
    for (const auto& app : scene_.apps) {
        if (app.pid == pid) return app;
    }
    return std::nullopt;
}

std::vector<SceneApp> DesktopModel::apps() const {
    std::shared_lock guard(mutex_);
    return scene_.apps;
}

std::optional<SceneWindow> DesktopModel::window(uint32_t number) const {
    std::shared_lock guard(mutex_);
    if (const auto* window = windows_.find(number)) return *window;
    return std::nullopt;
}

DesktopModel::AccessibilityReach DesktopModel::accessibilityReach(int32_t pid) const {
    std::shared_lock guard(mutex_);
    AccessibilityReach reach{.trusted = scene_.accessibilityTrusted};
    if (pid == 0) return reach;
    if (const auto* app = appLocked(pid)) {
        reach.live = !app->isTerminated;
        reach.responseTime = app->responseTime;
    }
    return reach;
}

bool DesktopModel::readWindow(uint32_t number, const std::function<void(const SceneWindow&)>& read) const {
    std::shared_lock guard(mutex_);
    const auto* window = windows_.find(number);
    if (window == nullptr) return false;
    read(*window);
    return true;
}

void DesktopModel::readWindows(const std::function<void(const SceneWindow&)>& read) const {
    std::shared_lock guard(mutex_);
    for (const auto& window : windows_.all()) read(window);
}

std::optional<uint32_t> DesktopModel::frontVisibleWindow(int32_t pid) const {
    std::shared_lock guard(mutex_);
    for (const auto& window : windows_.all()) {
        if (window.ownerPid == pid && window.layer == 0 && windowVisibleLocked(window)) return window.number;
    }
    return std::nullopt;
}

std::vector<SceneWindow> DesktopModel::windows() const {
    std::shared_lock guard(mutex_);
    return windows_.all();
}

std::vector<uint32_t> DesktopModel::windowNumbers(int32_t pid) const {
    std::shared_lock guard(mutex_);
    return windows_.numbersOf(pid);
}

bool DesktopModel::windowVisibleLocked(const SceneWindow& window) const {
    if (!window.isOnScreen || window.isMinimised || window.alpha <= 0 ||
        (window.space != 0 && window.space != scene_.activeSpace)) {
        return false;
    }
    const auto* owner = appLocked(window.ownerPid);
    return owner == nullptr || !owner->isHidden;
}

bool DesktopModel::windowVisible(uint32_t number) const {
    std::shared_lock guard(mutex_);
    const auto* window = windows_.find(number);
    return window != nullptr && windowVisibleLocked(*window);
}

uint32_t DesktopModel::activeSpace() const {
    std::shared_lock guard(mutex_);
    return scene_.activeSpace;
}

bool DesktopModel::windowListFails() const {
    std::shared_lock guard(mutex_);
    return scene_.windowListFails;
}

ScenePrompts DesktopModel::prompts() const {
    std::shared_lock guard(mutex_);
    return scene_.prompts;
}

std::vector<SceneInstalledApp> DesktopModel::installedApps() const {
    std::shared_lock guard(mutex_);
    return scene_.installedApps;
}

void DesktopModel::visibleWindows(std::vector<VisibleWindow>& out) const {
    out.clear();
    std::shared_lock guard(mutex_);
    for (const auto& window : windows_.all()) {
        if (!windowVisibleLocked(window)) continue;
        out.push_back({window.number, window.bounds, window.colorRGB});
    }
}

std::vector<DesktopEvent> DesktopModel::events() const {
    std::shared_lock guard(mutex_);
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

void DesktopModel::setPrompts(ScenePrompts prompts) {
    std::lock_guard guard(mutex_);
    scene_.prompts = std::move(prompts);
}

void DesktopModel::setWindowListFails(bool fails) {
    std::lock_guard guard(mutex_);
    scene_.windowListFails = fails;
}

void DesktopModel::setActiveSpace(uint32_t space) {
    std::lock_guard guard(mutex_);
    if (scene_.activeSpace == space) return;
    scene_.activeSpace = space;
    noteLocked(WorkspaceNotification::activeSpaceDidChange, 0);
}

// ---- windows -----------------------------------------------------------------------------------

uint32_t DesktopModel::openWindow(SceneWindow window) {
    std::lock_guard guard(mutex_);
    ORVANE_CHECK(appLocked(window.ownerPid) != nullptr) << "no app " << window.ownerPid;
    return windows_.open(std::move(window));
}

void DesktopModel::closeWindow(uint32_t number) {
    std::lock_guard guard(mutex_);
    closeWindowLocked(number);
}

void DesktopModel::closeWindowLocked(uint32_t number) {
    const int32_t pid = windows_.at(number).ownerPid;
    windows_.close(number);
    journal_->windowClose(number, pid);
}

void DesktopModel::journalFrameLocked(const SceneWindow& window) {
    journal_->windowFrame(window.number, window.ownerPid, window.bounds);
}

void DesktopModel::moveWindow(uint32_t number, Rect bounds) {
    std::lock_guard guard(mutex_);
    auto& window = windows_.at(number);
    window.bounds = bounds;
    journalFrameLocked(window);
}

void DesktopModel::setWindowTitle(uint32_t number, std::string title) {
    std::lock_guard guard(mutex_);
    windows_.at(number).title = std::move(title);
}

void DesktopModel::setWindowOnScreen(uint32_t number, bool onScreen) {
    std::lock_guard guard(mutex_);
    windows_.at(number).isOnScreen = onScreen;
}

bool DesktopModel::setWindowMinimised(uint32_t number, bool minimised) {
    std::lock_guard guard(mutex_);
    return setWindowMinimisedLocked(number, minimised);
}

bool DesktopModel::setWindowMinimisedLocked(uint32_t number, bool minimised) {
    auto* window = windows_.find(number);
    if (window == nullptr) return false;
    window->isMinimised = minimised;
    window->isOnScreen = !minimised;
    journal_->windowMinimize(number, window->ownerPid, minimised);
    return true;
}

bool DesktopModel::raiseWindow(uint32_t number) {
    std::lock_guard guard(mutex_);
    return raiseWindowLocked(number);
}

bool DesktopModel::raiseWindowLocked(uint32_t number) {
    const auto* window = windows_.find(number);
    if (window == nullptr) return false;
    const int32_t pid = window->ownerPid;
    windows_.raise(number);
    journal_->windowOrder(number, pid);
    return true;
}

bool DesktopModel::lowerWindow(uint32_t number) {
    std::lock_guard guard(mutex_);
    return windows_.lower(number);
}

void DesktopModel::setWindowLayer(uint32_t number, int32_t layer) {
    std::lock_guard guard(mutex_);
    windows_.setLayer(number, layer);
}

void DesktopModel::recordEvent(DesktopEvent event) {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
}

namespace {

double clampAxis(double value, std::optional<double> low, std::optional<double> high) {
    if (high) value = std::min(value, *high);
    if (low) value = std::max(value, *low);
    return value;
}

}  // namespace

bool DesktopModel::requestWindowFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size) {
    AccessibilityBehaviour behaviour;
    {
        std::lock_guard guard(mutex_);
        const auto* found = windows_.find(number);
        if (found == nullptr) return false;
        const auto* owner = appLocked(found->ownerPid);
        behaviour = owner ? owner->accessibility : AccessibilityBehaviour{};
    }
    if ((origin && behaviour.refusesPosition) || (size && behaviour.refusesSize)) return false;
    if (size) {
        const auto& low = behaviour.minSize;
        const auto& high = behaviour.maxSize;
        size->width = clampAxis(size->width, low ? std::optional(low->width) : std::nullopt,
                                high ? std::optional(high->width) : std::nullopt);
        size->height = clampAxis(size->height, low ? std::optional(low->height) : std::nullopt,
                                 high ? std::optional(high->height) : std::nullopt);
    }
    if (origin && behaviour.originBounds) {
        const Rect& keep = *behaviour.originBounds;
        origin->x = clampAxis(origin->x, keep.x, keep.maxX());
        origin->y = clampAxis(origin->y, keep.y, keep.maxY());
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
    auto* found = windows_.find(number);
    if (found == nullptr) return;  // a window closed meanwhile is simply gone
    const Rect before = found->bounds;
    if (origin) {
        found->bounds.x = origin->x;
        found->bounds.y = origin->y;
    }
    if (size) {
        found->bounds.width = size->width;
        found->bounds.height = size->height;
    }
    journalFrameLocked(*found);
    const auto* owner = appLocked(found->ownerPid);
    if (owner == nullptr || !owner->accessibility.moveBackAfter) return;
    // The app takes the window back to where it was before the first write
    // of a burst; each later write pushes the move back out.
    auto& pending = moveBacks_[number];
    if (pending.serial == 0) pending.home = before;
    const uint64_t serial = ++pending.serial;
    queue_->asyncAfter(*owner->accessibility.moveBackAfter, [weak = weak_from_this(), number, serial] {
        if (auto self = weak.lock()) self->moveBack(number, serial);
    });
}

void DesktopModel::moveBack(uint32_t number, uint64_t serial) {
    std::lock_guard guard(mutex_);
    auto pending = moveBacks_.find(number);
    if (pending == moveBacks_.end() || pending->second.serial != serial) return;
    const Rect home = pending->second.home;
    moveBacks_.erase(pending);
    if (auto* window = windows_.find(number)) {
        window->bounds = home;
        journalFrameLocked(*window);
    }
}

bool DesktopModel::requestFullScreen(uint32_t number, bool fullScreen) {
    std::lock_guard guard(mutex_);
    auto* found = windows_.find(number);
    if (found == nullptr) return false;
    const auto* owner = appLocked(found->ownerPid);
    const uint32_t steps = owner ? owner->accessibility.fullScreenExitSteps : 0;
    if (fullScreen || steps == 0 || !found->isFullScreen) {
        found->isFullScreen = fullScreen;
        return true;
    }
    queue_->asyncAfter(std::chrono::milliseconds(80) * steps, [weak = weak_from_this(), number] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard later(self->mutex_);
        if (auto* window = self->windows_.find(number)) window->isFullScreen = false;
    });
    return true;
}

void DesktopModel::openWindowLater(int32_t pid, std::chrono::milliseconds delay) {
    queue_->asyncAfter(delay, [weak = weak_from_this(), pid] {
        auto self = weak.lock();
        if (!self) return;
        auto app = self->app(pid);
        if (!app || app->isTerminated) return;
        const auto count = self->windowNumbers(pid).size();
        const double offset = 24.0 * static_cast<double>(count % 10);
        self->openWindow({.ownerPid = pid, .bounds = {120 + offset, 120 + offset, 800, 600}, .title = "Untitled"});
    });
}

// ---- the Dock ----------------------------------------------------------------------------------

void DesktopModel::setDock(SceneDock dock) {
    std::lock_guard guard(mutex_);
    scene_.dock = std::move(dock);
}

std::optional<Rect> DesktopModel::dockListFrame() const {
    SceneDock dock;
    {
        std::shared_lock guard(mutex_);
        dock = scene_.dock;
    }
    if (!dock.hasList) return std::nullopt;
    if (dock.pinnedFrame) return dock.pinnedFrame;
    const auto displays = displays_->displays();
    const SceneDisplay* main = nullptr;
    for (const auto& display : displays) {
        if (display.isMain) main = &display;
    }
    if (main == nullptr) return std::nullopt;
    const SceneDisplay* shown = main;
    for (const auto& display : displays) {
        if (main->mirrorOf != 0 && display.displayID == main->mirrorOf) shown = &display;
    }
    const Rect& bounds = shown->bounds;
    const Size& size = dock.listSize;
    return Rect{bounds.x + (bounds.width - size.width) / 2, bounds.maxY() - size.height, size.width, size.height};
}

}  // namespace orvane
