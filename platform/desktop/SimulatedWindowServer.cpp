#include "platform/desktop/SimulatedWindowServer.h"

#include <algorithm>
#include <unordered_map>

namespace orvane {

namespace {

bool withheld(const SceneWindow& window, std::string_view key) {
    return std::find(window.withheldKeys.begin(), window.withheldKeys.end(), key) != window.withheldKeys.end();
}

template <class T>
std::optional<T> unlessWithheld(const SceneWindow& window, std::string_view key, T value) {
    if (withheld(window, key)) return std::nullopt;
    return value;
}

WindowListEntry entryFor(const SceneWindow& window, const SceneApp* owner, bool withName, bool visible) {
    WindowListEntry entry{.number = unlessWithheld(window, "number", window.number),
                          .layer = unlessWithheld(window, "layer", window.layer),
                          .ownerPid = unlessWithheld(window, "ownerPid", window.ownerPid),
                          .bounds = unlessWithheld(window, "bounds", window.bounds),
                          .alpha = unlessWithheld(window, "alpha", window.alpha),
                          .isOnScreen = visible};
    if (owner && !owner->name.empty() && !withheld(window, "ownerName")) entry.ownerName = owner->name;
    if (withName && !withheld(window, "name")) entry.name = window.title;
    return entry;
}

bool visibleIn(const DesktopScene& scene, const SceneWindow& window, const SceneApp* owner) {
    return window.isOnScreen && !window.isMinimised && window.alpha > 0 &&
           (window.space == 0 || window.space == scene.activeSpace) && (owner == nullptr || !owner->isHidden);
}

}  // namespace

SimulatedWindowServer::SimulatedWindowServer(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

std::optional<std::vector<WindowListEntry>> SimulatedWindowServer::windowList(WindowListQuery query) const {
    const auto scene = model_->snapshot();
    if (scene.windowListFails) return std::nullopt;
    std::unordered_map<int32_t, const SceneApp*> owners;
    for (const auto& app : scene.apps) owners.emplace(app.pid, &app);
    std::vector<WindowListEntry> entries;
    entries.reserve(scene.windows.size());
    for (const auto& window : scene.windows) {
        auto found = owners.find(window.ownerPid);
        const SceneApp* owner = found == owners.end() ? nullptr : found->second;
        const bool visible = visibleIn(scene, window, owner);
        if (query.onScreenOnly && !visible) continue;
        if (query.excludeDesktopElements && window.layer < 0) continue;
        entries.push_back(entryFor(window, owner, scene.screenRecordingAllowed, visible));
    }
    return entries;
}

std::optional<WindowListEntry> SimulatedWindowServer::window(uint32_t windowNumber) const {
    if (model_->windowListFails()) return std::nullopt;
    auto window = model_->window(windowNumber);
    if (!window) return std::nullopt;
    const auto owner = model_->app(window->ownerPid);
    return entryFor(*window, owner ? &*owner : nullptr, model_->screenRecordingAllowed(),
                    model_->windowVisible(windowNumber));
}

std::vector<uint32_t> SimulatedWindowServer::onlineDisplays() const {
    std::vector<uint32_t> ids;
    if (model_->takeDisplayFault(DisplayStep::onlineDisplayList)) return ids;
    for (const auto& display : model_->displays()) {
        if (display.isOnline) ids.push_back(display.displayID);
    }
    return ids;
}

std::vector<uint32_t> SimulatedWindowServer::activeDisplays() const {
    std::vector<uint32_t> ids;
    if (model_->takeDisplayFault(DisplayStep::onlineDisplayList)) return ids;
    for (const auto& display : model_->displays()) {
        if (display.isOnline && ids.size() < maxActiveDisplays) ids.push_back(display.displayID);
    }
    return ids;
}

uint32_t SimulatedWindowServer::mainDisplayID() const { return model_->mainDisplayID(); }

std::optional<Rect> SimulatedWindowServer::displayBounds(uint32_t displayID) const {
    auto display = model_->display(displayID);
    if (!display) return std::nullopt;
    return display->bounds;
}

std::optional<DisplayMode> SimulatedWindowServer::currentMode(uint32_t displayID) const {
    if (model_->takeDisplayFault(DisplayStep::currentMode)) return std::nullopt;
    auto display = model_->display(displayID);
    if (!display) return std::nullopt;
    return display->mode;
}

uint32_t SimulatedWindowServer::mirrorSetPrimary(uint32_t displayID) const {
    auto display = model_->display(displayID);
    if (!display) return 0;
    return display->mirrorOf != 0 ? display->mirrorOf : displayID;
}

}  // namespace orvane
