#include "platform/x11/X11Accessibility.h"

#include <algorithm>
#include <cmath>

#include "platform/x11/X11Properties.h"

namespace orvane {

namespace {

using namespace accessibility;

constexpr uint32_t sourceIndication = 2;  // a pager or other tool, not the app itself
constexpr uint32_t iconicState = 3;       // ICCCM

std::unexpected<AccessibilityError> fail(AccessibilityError error) { return std::unexpected(error); }

bool isCloseButton(const AccessibilityElement& element) {
    return (element.token & X11Accessibility::closeButtonBit) != 0;
}

xcb_window_t windowToken(const AccessibilityElement& element) {
    return static_cast<xcb_window_t>(element.token & 0xFFFFFFFFu);
}

int16_t pixel(double value) { return static_cast<int16_t>(std::clamp<long>(std::lround(value), -32768, 32767)); }

}  // namespace

X11Accessibility::X11Accessibility(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                                   std::shared_ptr<X11AccessibilityBus> bus)
    : X11Accessibility(std::move(connection), std::move(displays), std::move(bus), Bounds{}) {}

X11Accessibility::X11Accessibility(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                                   std::shared_ptr<X11AccessibilityBus> bus, Bounds bounds)
    : connection_(connection),
      displays_(std::move(displays)),
      bus_(std::move(bus)),
      bounds_(bounds),
      reader_(std::move(connection)) {}

void X11Accessibility::setMessagingTimeout(const AccessibilityElement& element, std::chrono::milliseconds timeout) {
    std::lock_guard guard(mutex_);
    const bool reset = timeout.count() <= 0;
    if (element == systemWideElement()) {
        defaultTimeout_ = reset ? defaultMessagingTimeout : timeout;
    } else if (reset) {
        timeouts_.erase(element);
    } else {
        timeouts_[element] = timeout;
    }
}

std::chrono::milliseconds X11Accessibility::timeoutFor(const AccessibilityElement& element) const {
    std::lock_guard guard(mutex_);
    const auto found = timeouts_.find(element);
    return found != timeouts_.end() ? found->second : defaultTimeout_;
}

std::optional<X11Accessibility::Snapshot> X11Accessibility::snapshot(std::chrono::milliseconds timeout) const {
    if (connection_->hasError()) return std::nullopt;
    Snapshot snapshot{.root = reader_.root(), .windows = {}};
    std::vector<xcb_window_t> frontFirst(snapshot.root.stacking.rbegin(), snapshot.root.stacking.rend());
    snapshot.windows = reader_.read(frontFirst, timeout);
    return snapshot;
}

std::expected<X11WindowFacts, AccessibilityError> X11Accessibility::windowOf(
    const AccessibilityElement& element) const {
    if (connection_->hasError()) return fail(AccessibilityError::cannotComplete);
    const xcb_window_t window = windowToken(element);
    const auto root = reader_.root();
    if (std::find(root.stacking.begin(), root.stacking.end(), window) == root.stacking.end()) {
        return fail(AccessibilityError::invalidElement);
    }
    auto facts = reader_.read(window, timeoutFor(element));
    if (!facts || facts->pid != element.pid) return fail(AccessibilityError::invalidElement);
    return *facts;
}

bool X11Accessibility::hasState(const X11WindowFacts& facts, std::string_view state) const {
    const xcb_atom_t atom = connection_->atom(state);
    return std::find(facts.states.begin(), facts.states.end(), atom) != facts.states.end();
}

// Without _NET_WM_ALLOWED_ACTIONS the window manager restricts nothing.
bool X11Accessibility::allows(const X11WindowFacts& facts, std::string_view action) const {
    if (!facts.allowedActions) return true;
    const xcb_atom_t atom = connection_->atom(action);
    return std::find(facts.allowedActions->begin(), facts.allowedActions->end(), atom) != facts.allowedActions->end();
}

std::expected<AccessibilityElement, AccessibilityError> X11Accessibility::elementAtPosition(
    const AccessibilityElement& element, Point point) const {
    const auto now = snapshot(timeoutFor(element));
    if (!now) return fail(AccessibilityError::cannotComplete);
    const Point origin = displays_->globalOrigin();
    const Point rootPoint{point.x + origin.x, point.y + origin.y};
    for (const auto& facts : now->windows) {
        if (!facts.isViewable || !facts.pid || !facts.frameRootPixels.contains(rootPoint)) continue;
        if (element.pid != 0 && *facts.pid != element.pid) continue;
        if (auto inside = insideAt(facts, rootPoint, timeoutFor(element))) return *inside;
        return AccessibilityElement{*facts.pid, facts.window};
    }
    return fail(AccessibilityError::noValue);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::copyAttributeValue(
    const AccessibilityElement& element, std::string_view attribute) const {
    if (element == systemWideElement()) return systemAttribute(attribute);
    if (isInside(element)) return insideAttribute(element, attribute);
    if (element.token == 0) {
        if (attribute == menuBarAttribute || attribute == focusedElementAttribute) {
            return appInsideAttribute(element, attribute);
        }
        return appAttribute(element, attribute);
    }
    auto facts = windowOf(element);
    if (!facts) return fail(facts.error());
    if (isCloseButton(element)) {
        if (attribute == roleAttribute) return std::string(buttonRole);
        if (attribute == subroleAttribute) return std::string(closeButtonAttribute);
        if (attribute == parentAttribute) return AccessibilityElement{element.pid, facts->window};
        if (attribute == enabledAttribute) return true;
        return fail(AccessibilityError::attributeUnsupported);
    }
    return windowAttribute(element, *facts, attribute);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::systemAttribute(
    std::string_view attribute) const {
    if (attribute == roleAttribute) return std::string(systemWideRole);
    if (attribute != focusedApplicationAttribute && attribute != focusedElementAttribute) {
        return fail(AccessibilityError::attributeUnsupported);
    }
    const auto root = reader_.root();
    if (!root.activeWindow) return fail(AccessibilityError::noValue);
    const auto facts = reader_.read(*root.activeWindow, timeoutFor(systemWideElement()));
    if (!facts || !facts->pid) return fail(AccessibilityError::noValue);
    const AccessibilityElement app{*facts->pid, 0};
    if (attribute == focusedElementAttribute) return appInsideAttribute(app, attribute);
    return app;
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::appAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    if (attribute == roleAttribute) return std::string(applicationRole);
    const auto now = snapshot(timeoutFor(element));
    if (!now) return fail(AccessibilityError::cannotComplete);
    std::vector<AccessibilityElement> windows;
    std::optional<std::string> name;
    for (const auto& facts : now->windows) {
        if (facts.pid != element.pid) continue;
        windows.push_back({element.pid, facts.window});
        if (!name) name = facts.className;
    }
    if (windows.empty()) return fail(AccessibilityError::invalidElement);
    const bool ownsActive = std::any_of(windows.begin(), windows.end(), [&](const auto& window) {
        return now->root.activeWindow && windowToken(window) == *now->root.activeWindow;
    });
    if (attribute == windowsAttribute || attribute == childrenAttribute) return windows;
    if (attribute == titleAttribute) {
        if (!name) return fail(AccessibilityError::noValue);
        return *name;
    }
    if (attribute == frontmostAttribute) return ownsActive;
    if (attribute == focusedWindowAttribute) {
        if (!ownsActive) return fail(AccessibilityError::noValue);
        return AccessibilityElement{element.pid, *now->root.activeWindow};
    }
    // The main window: the active one when the app has it, else its frontmost.
    if (attribute == mainWindowAttribute) {
        return ownsActive ? AccessibilityElement{element.pid, *now->root.activeWindow} : windows.front();
    }
    return fail(AccessibilityError::attributeUnsupported);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::windowAttribute(
    const AccessibilityElement& element, const X11WindowFacts& facts, std::string_view attribute) const {
    const Point origin = displays_->globalOrigin();
    const auto& frame = facts.frameRootPixels;
    if (attribute == roleAttribute) return std::string(windowRole);
    if (attribute == subroleAttribute) {
        const auto is = [&](std::string_view type) {
            return std::find(facts.types.begin(), facts.types.end(), connection_->atom(type)) != facts.types.end();
        };
        if (is("_NET_WM_WINDOW_TYPE_DIALOG")) return std::string("AXDialog");
        if (is("_NET_WM_WINDOW_TYPE_UTILITY") || is("_NET_WM_WINDOW_TYPE_TOOLBAR")) {
            return std::string("AXFloatingWindow");
        }
        if (facts.types.empty() || is("_NET_WM_WINDOW_TYPE_NORMAL")) return std::string("AXStandardWindow");
        return std::string("AXUnknown");
    }
    if (attribute == positionAttribute) return Point{frame.x - origin.x, frame.y - origin.y};
    if (attribute == sizeAttribute) return Size{frame.width, frame.height};
    if (attribute == titleAttribute) return facts.title.value_or("");
    if (attribute == mainAttribute || attribute == focusedAttribute) {
        return reader_.root().activeWindow == facts.window;
    }
    if (attribute == minimizedAttribute) return hasState(facts, "_NET_WM_STATE_HIDDEN");
    if (attribute == fullScreenAttribute) return hasState(facts, "_NET_WM_STATE_FULLSCREEN");
    if (attribute == enabledAttribute) return true;
    if (attribute == parentAttribute) return AccessibilityElement{element.pid, 0};
    if (attribute == closeButtonAttribute) return AccessibilityElement{element.pid, facts.window | closeButtonBit};
    if (attribute == childrenAttribute) {
        return std::vector<AccessibilityElement>{{element.pid, facts.window | closeButtonBit}};
    }
    return fail(AccessibilityError::attributeUnsupported);
}

std::expected<bool, AccessibilityError> X11Accessibility::isAttributeSettable(const AccessibilityElement& element,
                                                                              std::string_view attribute) const {
    if (isInside(element)) return insideSettable(element, attribute);
    if (element.token == 0) {
        if (element.pid == 0) return false;
        return attribute == frontmostAttribute;
    }
    auto facts = windowOf(element);
    if (!facts) return fail(facts.error());
    if (isCloseButton(element)) return false;
    if (attribute == positionAttribute) return allows(*facts, "_NET_WM_ACTION_MOVE");
    if (attribute == sizeAttribute) return !facts->fixedSize && allows(*facts, "_NET_WM_ACTION_RESIZE");
    if (attribute == mainAttribute || attribute == focusedAttribute) return true;
    if (attribute == minimizedAttribute) return allows(*facts, "_NET_WM_ACTION_MINIMIZE");
    if (attribute == fullScreenAttribute) return allows(*facts, "_NET_WM_ACTION_FULLSCREEN");
    return false;
}

void X11Accessibility::activate(xcb_window_t window) const {
    connection_->sendRootMessage(window, "_NET_ACTIVE_WINDOW", {sourceIndication, XCB_CURRENT_TIME, 0, 0, 0});
}

std::expected<void, AccessibilityError> X11Accessibility::setAttributeValue(const AccessibilityElement& element,
                                                                            std::string_view attribute,
                                                                            const AccessibilityValue& value) {
    if (isInside(element)) return insideWrite(element, attribute, value);
    auto settable = isAttributeSettable(element, attribute);
    if (!settable) return fail(settable.error());
    if (!*settable) return fail(AccessibilityError::attributeUnsupported);
    if (element.token == 0) {  // the app's frontmost: its main window comes forward
        const auto* front = std::get_if<bool>(&value);
        if (front == nullptr) return fail(AccessibilityError::illegalArgument);
        if (!*front) return {};
        auto main = appAttribute(element, mainWindowAttribute);
        if (!main) return fail(main.error());
        activate(windowToken(std::get<AccessibilityElement>(*main)));
        return {};
    }
    auto facts = windowOf(element);
    if (!facts) return fail(facts.error());
    const xcb_window_t window = facts->window;
    const Point origin = displays_->globalOrigin();
    // _NET_MOVERESIZE_WINDOW: gravity NorthWest (the frame's corner is the
    // reference point), bits 8-11 say which of x, y, width, height are given.
    constexpr uint32_t northWest = 1;
    if (attribute == positionAttribute) {
        const auto* point = std::get_if<Point>(&value);
        if (point == nullptr || !std::isfinite(point->x) || !std::isfinite(point->y)) {
            return fail(AccessibilityError::illegalArgument);
        }
        connection_->sendRootMessage(window, "_NET_MOVERESIZE_WINDOW",
                                     {northWest | (1u << 8) | (1u << 9) | (sourceIndication << 12),
                                      static_cast<uint32_t>(pixel(point->x + origin.x)),
                                      static_cast<uint32_t>(pixel(point->y + origin.y)), 0, 0});
    } else if (attribute == sizeAttribute) {
        const auto* size = std::get_if<Size>(&value);
        if (size == nullptr || !std::isfinite(size->width) || !std::isfinite(size->height)) {
            return fail(AccessibilityError::illegalArgument);
        }
        // The size asked for is the frame's; the window manager takes the client's.
        const double width = size->width - (facts->frameRootPixels.width - facts->clientRootPixels.width);
        const double height = size->height - (facts->frameRootPixels.height - facts->clientRootPixels.height);
        connection_->sendRootMessage(window, "_NET_MOVERESIZE_WINDOW",
                                     {northWest | (1u << 10) | (1u << 11) | (sourceIndication << 12), 0, 0,
                                      static_cast<uint32_t>(std::clamp(std::lround(width), 1L, 32767L)),
                                      static_cast<uint32_t>(std::clamp(std::lround(height), 1L, 32767L))});
    } else {
        const auto* flag = std::get_if<bool>(&value);
        if (flag == nullptr) return fail(AccessibilityError::illegalArgument);
        if (attribute == mainAttribute || attribute == focusedAttribute) {
            if (*flag) activate(window);
        } else if (attribute == minimizedAttribute) {
            if (*flag) {
                connection_->sendRootMessage(window, "WM_CHANGE_STATE", {iconicState, 0, 0, 0, 0});
            } else {
                activate(window);
            }
        } else if (attribute == fullScreenAttribute) {
            connection_->sendRootMessage(
                window, "_NET_WM_STATE",
                {*flag ? 1u : 0u, connection_->atom("_NET_WM_STATE_FULLSCREEN"), 0, sourceIndication, 0});
        }
    }
    return {};
}

std::expected<std::vector<std::string>, AccessibilityError> X11Accessibility::actionNames(
    const AccessibilityElement& element) const {
    if (isInside(element)) return insideActions(element);
    if (element.token == 0) return std::vector<std::string>{};
    auto facts = windowOf(element);
    if (!facts) return fail(facts.error());
    if (isCloseButton(element)) return std::vector<std::string>{std::string(pressAction)};
    return std::vector<std::string>{std::string(raiseAction), "AXClose"};
}

// The window manager closes the window the way it knows best; without
// EWMH the client is asked through ICCCM, when it takes the request.
void X11Accessibility::close(const X11WindowFacts& facts) const {
    auto* raw = connection_->raw();
    auto supported = connection_->waitReply<xcb_get_property_reply_t>(
        x11_property::request(raw, connection_->root(), connection_->atom("_NET_SUPPORTED"), 1024));
    const auto atoms = x11_property::items(supported.get(), XCB_ATOM_ATOM);
    const xcb_atom_t closeWindow = connection_->atom("_NET_CLOSE_WINDOW");
    if (atoms && std::find(atoms->begin(), atoms->end(), closeWindow) != atoms->end()) {
        connection_->sendRootMessage(facts.window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, sourceIndication, 0, 0, 0});
        return;
    }
    const xcb_atom_t deleteWindow = connection_->atom("WM_DELETE_WINDOW");
    if (std::find(facts.protocols.begin(), facts.protocols.end(), deleteWindow) == facts.protocols.end()) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = facts.window;
    message.type = connection_->atom("WM_PROTOCOLS");
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(raw, 0, facts.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(raw);
}

std::expected<void, AccessibilityError> X11Accessibility::performAction(const AccessibilityElement& element,
                                                                        std::string_view action) {
    if (isInside(element)) return insidePerform(element, action);
    if (element.token == 0) return fail(AccessibilityError::actionUnsupported);
    auto facts = windowOf(element);
    if (!facts) return fail(facts.error());
    if (isCloseButton(element) ? action == pressAction : action == "AXClose") {
        close(*facts);
        return {};
    }
    if (!isCloseButton(element) && action == raiseAction) {
        activate(facts->window);
        connection_->sendRootMessage(facts->window, "_NET_RESTACK_WINDOW",
                                     {sourceIndication, XCB_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
        return {};
    }
    return fail(AccessibilityError::actionUnsupported);
}

std::optional<uint32_t> X11Accessibility::windowNumber(const AccessibilityElement& element) const {
    if (element.token == 0 || isCloseButton(element) || isInside(element)) return std::nullopt;
    return windowToken(element);
}

}  // namespace orvane
