#include "platform/x11/X11WindowServer.h"

#include <algorithm>

namespace orvane {

namespace {

bool holds(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

X11WindowServer::X11WindowServer(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays)
    : connection_(connection), displays_(std::move(displays)), reader_(std::move(connection)) {}

int32_t X11WindowServer::layerOf(const X11WindowFacts& facts) const {
    if (holds(facts.types, connection_->atom("_NET_WM_WINDOW_TYPE_DOCK"))) return dockLayer;
    if (holds(facts.types, connection_->atom("_NET_WM_WINDOW_TYPE_DESKTOP"))) return desktopLayer;
    return normalLayer;
}

bool X11WindowServer::isOnScreen(const X11WindowFacts& facts, const X11RootFacts& root) const {
    if (!facts.isViewable || holds(facts.states, connection_->atom("_NET_WM_STATE_HIDDEN"))) return false;
    if (!facts.desktop || !root.currentDesktop || *facts.desktop == 0xFFFFFFFFu) return true;
    return *facts.desktop == *root.currentDesktop;
}

WindowListEntry X11WindowServer::entry(const X11WindowFacts& facts, const X11RootFacts& root, Point origin) const {
    Rect bounds = facts.frameRootPixels;
    bounds.x -= origin.x;
    bounds.y -= origin.y;
    return {.number = facts.window,
            .layer = layerOf(facts),
            .ownerPid = facts.pid,
            .ownerName = facts.className,
            .name = facts.title,
            .bounds = bounds,
            .alpha = facts.opacity.value_or(1.0),
            .isOnScreen = isOnScreen(facts, root)};
}

std::optional<std::vector<WindowListEntry>> X11WindowServer::windowList(WindowListQuery query) const {
    if (connection_->hasError()) return std::nullopt;
    const auto root = reader_.root();
    std::vector<xcb_window_t> frontFirst(root.stacking.rbegin(), root.stacking.rend());
    const Point origin = displays_->globalOrigin();
    std::vector<WindowListEntry> list;
    for (const auto& facts : reader_.read(frontFirst)) {
        auto item = entry(facts, root, origin);
        if (query.onScreenOnly && !item.isOnScreen) continue;
        if (query.excludeDesktopElements && item.layer.value_or(0) < 0) continue;
        list.push_back(std::move(item));
    }
    return list;
}

std::optional<WindowListEntry> X11WindowServer::window(uint32_t windowNumber) const {
    if (windowNumber == 0 || connection_->hasError()) return std::nullopt;
    const auto root = reader_.root();
    if (std::find(root.stacking.begin(), root.stacking.end(), windowNumber) == root.stacking.end()) return std::nullopt;
    auto facts = reader_.read(windowNumber);
    if (!facts) return std::nullopt;
    return entry(*facts, root, displays_->globalOrigin());
}

std::vector<uint32_t> X11WindowServer::onlineDisplays() const {
    std::vector<uint32_t> ids;
    for (const auto& monitor : displays_->monitors()) ids.push_back(monitor.displayID);
    return ids;
}

std::vector<uint32_t> X11WindowServer::activeDisplays() const {
    auto ids = onlineDisplays();
    if (ids.size() > maxActiveDisplays) ids.resize(maxActiveDisplays);
    return ids;
}

uint32_t X11WindowServer::mainDisplayID() const {
    const auto main = displays_->mainMonitor();
    return main ? main->displayID : 0;
}

std::optional<Rect> X11WindowServer::displayBounds(uint32_t displayID) const {
    return displays_->globalBounds(displayID);
}

std::optional<DisplayMode> X11WindowServer::currentMode(uint32_t displayID) const {
    const auto monitor = displays_->monitor(displayID);
    if (!monitor) return std::nullopt;
    return monitor->mode;
}

uint32_t X11WindowServer::mirrorSetPrimary(uint32_t displayID) const {
    return displays_->monitor(displayID) ? displayID : 0;
}

}  // namespace orvane
