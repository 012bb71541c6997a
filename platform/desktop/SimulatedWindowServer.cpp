#include "platform/desktop/SimulatedWindowServer.h"

#include <unordered_map>

namespace orvane {

namespace {

WindowListEntry entryFor(const SceneWindow& window, const SceneApp* owner, bool withName) {
    WindowListEntry entry{.number = window.number,
                          .layer = window.layer,
                          .ownerPid = window.ownerPid,
                          .bounds = window.bounds,
                          .alpha = window.alpha,
                          .isOnScreen = window.isOnScreen && !window.isMinimised};
    if (owner && !owner->name.empty()) entry.ownerName = owner->name;
    if (withName) entry.name = window.title;
    return entry;
}

}  // namespace

SimulatedWindowServer::SimulatedWindowServer(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

std::optional<std::vector<WindowListEntry>> SimulatedWindowServer::windowList(WindowListQuery query) const {
    const auto scene = model_->snapshot();
    std::unordered_map<int32_t, const SceneApp*> owners;
    for (const auto& app : scene.apps) owners.emplace(app.pid, &app);
    std::vector<WindowListEntry> entries;
    entries.reserve(scene.windows.size());
    for (const auto& window : scene.windows) {
        if (query.onScreenOnly && (!window.isOnScreen || window.isMinimised)) continue;
        if (query.excludeDesktopElements && window.layer < 0) continue;
        auto owner = owners.find(window.ownerPid);
        entries.push_back(
            entryFor(window, owner == owners.end() ? nullptr : owner->second, scene.screenRecordingAllowed));
    }
    return entries;
}

std::optional<WindowListEntry> SimulatedWindowServer::window(uint32_t windowNumber) const {
    auto window = model_->window(windowNumber);
    if (!window) return std::nullopt;
    const auto owner = model_->app(window->ownerPid);
    return entryFor(*window, owner ? &*owner : nullptr, model_->screenRecordingAllowed());
}

std::vector<uint32_t> SimulatedWindowServer::onlineDisplays() const {
    std::vector<uint32_t> ids;
    if (model_->takeDisplayFault(DisplayStep::onlineDisplayList)) return ids;
    for (const auto& display : model_->displays()) {
        if (display.isOnline) ids.push_back(display.displayID);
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
