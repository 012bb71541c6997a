// What is inside the windows, from the session's accessibility bus: the
// elements of an app's tree as the callers' attributes, writes and actions.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "platform/x11/X11Accessibility.h"
#include "platform/x11/X11AccessibilityRoles.h"

namespace orvane {

namespace {

using namespace accessibility;
namespace state = x11_accessible_state;
using Roles = X11AccessibilityRoles;

constexpr std::string_view atspiRootPath = "/org/a11y/atspi/accessible/root";
constexpr std::string_view windowOfElementAttribute = "AXWindow";
constexpr std::string_view checkMark = "\u2713";
// A menu bar sits near the top of its frame; deeper is not searched.
constexpr int deepestMenuBar = 6;

// How far two frames lie apart: the sum of their edges' distances.
double frameDistance(const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.width - b.width) + std::abs(a.height - b.height);
}

std::unexpected<AccessibilityError> insideFailure(AccessibilityError error) { return std::unexpected(error); }

enum class Visit { found, descend, prune };

}  // namespace

// ---- the books of elements handed out --------------------------------------------------------------

std::optional<X11Accessibility::Inside> X11Accessibility::insideOf(const AccessibilityElement& element) const {
    std::lock_guard guard(booksMutex_);
    const uint64_t number = element.token & 0xFFFFFFFFu;
    if (number == 0 || number > inside_.size()) return std::nullopt;
    Inside found = inside_[number - 1];
    if (found.pid != element.pid) return std::nullopt;
    found.kind = element.token & (submenuBit | systemMenuBit);
    return found;
}

AccessibilityElement X11Accessibility::elementFor(int32_t pid, const X11AccessibleObject& object, uint64_t kind) const {
    std::lock_guard guard(booksMutex_);
    const auto key = std::tuple{pid, object, uint64_t{0}};
    auto found = numbers_.find(key);
    if (found == numbers_.end()) {
        if (inside_.size() >= bounds_.elementsKept) {
            inside_.clear();
            numbers_.clear();
        }
        inside_.push_back({.pid = pid, .object = object});
        found = numbers_.emplace(key, static_cast<uint32_t>(inside_.size())).first;
    }
    const uint64_t number = found->second;
    return {pid, kind == systemMenuBit ? (systemMenuBit | number) : (insideBit | kind | number)};
}

// ---- finding an app's elements ---------------------------------------------------------------------

std::optional<X11AccessibleObject> X11Accessibility::applicationOf(int32_t pid,
                                                                   std::chrono::milliseconds timeout) const {
    if (!bus_ || pid <= 0) return std::nullopt;
    const auto applications = bus_->applications(timeout);
    if (!applications) return std::nullopt;
    for (const auto& application : *applications) {
        if (bus_->pidOf(application.bus, timeout) == pid) return application;
    }
    return std::nullopt;
}

std::vector<X11AccessibleObject> X11Accessibility::framesOf(const X11AccessibleObject& application,
                                                            std::chrono::milliseconds timeout) const {
    auto frames =
        bus_->children(application, bounds_.childrenPerElement, timeout).value_or(std::vector<X11AccessibleObject>{});
    // The active frame first: it holds the focus and the menu bar in use.
    std::stable_partition(frames.begin(), frames.end(), [&](const X11AccessibleObject& frame) {
        return state::has(bus_->states(frame, timeout).value_or(0), state::active);
    });
    return frames;
}

// A breadth-first walk of the app's frames, at most nodesPerSearch elements
// and `deepest` levels: the first element `match` finds.
template <class Match>
std::optional<X11AccessibleObject> X11Accessibility::search(int32_t pid, std::chrono::milliseconds timeout,
                                                            Match&& match) const {
    const auto application = applicationOf(pid, timeout);
    if (!application) return std::nullopt;
    std::deque<std::pair<X11AccessibleObject, int>> pending;
    for (auto& frame : framesOf(*application, timeout)) pending.emplace_back(std::move(frame), 1);
    size_t visited = 0;
    while (!pending.empty() && visited < bounds_.nodesPerSearch) {
        auto [object, depth] = std::move(pending.front());
        pending.pop_front();
        ++visited;
        const Visit visit = match(object, depth);
        if (visit == Visit::found) return object;
        if (visit == Visit::prune || depth >= bounds_.deepest) continue;
        const auto children = bus_->children(object, bounds_.childrenPerElement, timeout);
        if (!children) {
            // An app that stopped answering is not asked for the rest.
            if (children.error() == AccessibilityError::cannotComplete) return std::nullopt;
            continue;
        }
        for (const auto& child : *children) pending.emplace_back(child, depth + 1);
    }
    return std::nullopt;
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::appInsideAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    if (!bus_) return insideFailure(AccessibilityError::attributeUnsupported);
    const auto timeout = timeoutFor(element);
    std::optional<X11AccessibleObject> found;
    if (attribute == menuBarAttribute) {
        found = search(element.pid, timeout, [&](const X11AccessibleObject& object, int depth) {
            const auto role = bus_->roleName(object, timeout);
            if (!role) return Visit::prune;
            if (*role == "menu bar") return Visit::found;
            return depth < deepestMenuBar ? Visit::descend : Visit::prune;
        });
    } else {
        found = search(element.pid, timeout, [&](const X11AccessibleObject& object, int) {
            const auto states = bus_->states(object, timeout);
            if (!states) return Visit::prune;
            if (state::has(*states, state::focused)) return Visit::found;
            // What is not on screen holds no focus (closed menus among it).
            return state::has(*states, state::showing) ? Visit::descend : Visit::prune;
        });
    }
    if (!found) return insideFailure(AccessibilityError::noValue);
    return elementFor(element.pid, *found);
}

// ---- reading an element ----------------------------------------------------------------------------

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::insideAttribute(
    const AccessibilityElement& element, std::string_view attribute) const {
    const auto inside = insideOf(element);
    if (!inside || !bus_) return insideFailure(AccessibilityError::invalidElement);
    const auto timeout = timeoutFor(element);
    if (inside->kind == systemMenuBit) {
        if (attribute == roleAttribute) return std::string("AXMenuBarItem");
        if (attribute == titleAttribute) return std::string();
        if (attribute == enabledAttribute) return false;
        if (attribute == childrenAttribute) return std::vector<AccessibilityElement>{};
        if (attribute == parentAttribute) return elementFor(inside->pid, inside->object);
        return insideFailure(AccessibilityError::attributeUnsupported);
    }
    if (inside->kind == submenuBit) {
        if (attribute == roleAttribute) return std::string("AXMenu");
        if (attribute == enabledAttribute) return true;
        if (attribute == childrenAttribute) return childrenOf(*inside, timeout);
        if (attribute == parentAttribute) return elementFor(inside->pid, inside->object);
        return insideFailure(AccessibilityError::attributeUnsupported);
    }
    return objectAttribute(*inside, timeout, attribute);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::objectAttribute(
    const Inside& inside, std::chrono::milliseconds timeout, std::string_view attribute) const {
    const auto& object = inside.object;
    const auto flag = [&](int bit) -> std::expected<AccessibilityValue, AccessibilityError> {
        const auto states = bus_->states(object, timeout);
        if (!states) return insideFailure(states.error());
        return state::has(*states, bit);
    };
    if (attribute == roleAttribute || attribute == subroleAttribute || attribute == "AXRoleDescription") {
        return roleReading(object, timeout, attribute);
    }
    if (attribute == titleAttribute || attribute == "AXDescription") {
        const auto text =
            attribute == titleAttribute ? bus_->name(object, timeout) : bus_->description(object, timeout);
        if (!text) return insideFailure(text.error());
        return Roles::cut(*text);
    }
    if (attribute == valueAttribute || attribute == "AXSelectedText" || attribute == "AXPlaceholderValue") {
        return textAttribute(inside, timeout, attribute);
    }
    if (attribute == enabledAttribute) return flag(state::enabled);
    if (attribute == "AXEditable") return flag(state::editable);
    if (attribute == focusedAttribute) return flag(state::focused);
    if (attribute == "AXMenuItemMarkChar") {
        const auto checked = flag(state::checked);
        if (!checked) return checked;
        if (!std::get<bool>(*checked)) return insideFailure(AccessibilityError::noValue);
        return std::string(checkMark);
    }
    if (attribute == "AXMenuItemCmdChar" || attribute == "AXMenuItemCmdVirtualKey" ||
        attribute == "AXMenuItemCmdModifiers") {
        return shortcutAttribute(object, timeout, attribute);
    }
    if (attribute == childrenAttribute) return childrenOf(inside, timeout);
    if (attribute == positionAttribute || attribute == sizeAttribute) {
        const auto extents = bus_->extents(object, timeout);
        if (!extents) return insideFailure(extents.error());
        if (attribute == sizeAttribute) return Size{extents->width, extents->height};
        const Point origin = displays_->globalOrigin();
        return Point{extents->x - origin.x, extents->y - origin.y};
    }
    if (attribute == parentAttribute || attribute == windowOfElementAttribute) {
        return ancestorAttribute(inside, timeout, attribute);
    }
    return insideFailure(AccessibilityError::attributeUnsupported);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::roleReading(const X11AccessibleObject& object,
                                                                                    std::chrono::milliseconds timeout,
                                                                                    std::string_view attribute) const {
    const auto role = bus_->roleName(object, timeout);
    if (!role) return insideFailure(role.error());
    if (attribute == "AXRoleDescription") return Roles::cut(*role);
    if (attribute == subroleAttribute) {
        if (auto subrole = Roles::subrole(*role)) return *subrole;
        return insideFailure(AccessibilityError::noValue);
    }
    bool inMenuBar = false;
    if (Roles::isMenu(*role)) {
        const auto parent = bus_->parent(object, timeout);
        inMenuBar = parent && bus_->roleName(*parent, timeout) == "menu bar";
    }
    return Roles::role(*role, bus_->states(object, timeout).value_or(0), inMenuBar);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::shortcutAttribute(
    const X11AccessibleObject& object, std::chrono::milliseconds timeout, std::string_view attribute) const {
    const auto binding = bus_->keyBinding(object, 0, timeout);
    if (!binding) return insideFailure(binding.error());
    const auto shortcut = Roles::shortcut(*binding);
    if (!shortcut) return insideFailure(AccessibilityError::noValue);
    if (attribute == "AXMenuItemCmdModifiers") return shortcut->modifiers;
    if (attribute == "AXMenuItemCmdChar" && shortcut->key) return *shortcut->key;
    if (attribute == "AXMenuItemCmdVirtualKey" && shortcut->virtualKey) return *shortcut->virtualKey;
    return insideFailure(AccessibilityError::noValue);
}

// Up to the app's root: the frame below it is an X window.
std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::ancestorAttribute(
    const Inside& inside, std::chrono::milliseconds timeout, std::string_view attribute) const {
    X11AccessibleObject current = inside.object;
    for (int depth = 0; depth < bounds_.deepest; ++depth) {
        const auto parent = bus_->parent(current, timeout);
        if (!parent) return insideFailure(parent.error());
        if (parent->path == atspiRootPath) {
            const auto window = windowOfFrame(inside.pid, current, timeout);
            if (!window) return insideFailure(AccessibilityError::noValue);
            return AccessibilityElement{inside.pid, *window};
        }
        if (attribute == parentAttribute) return elementFor(inside.pid, *parent);
        current = *parent;
    }
    return insideFailure(AccessibilityError::noValue);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::textAttribute(
    const Inside& inside, std::chrono::milliseconds timeout, std::string_view attribute) const {
    const auto& object = inside.object;
    if (attribute == "AXPlaceholderValue") {
        const auto attributes = bus_->attributes(object, timeout);
        if (!attributes) return insideFailure(attributes.error());
        const auto found = attributes->find("placeholder-text");
        if (found == attributes->end()) return insideFailure(AccessibilityError::noValue);
        return Roles::cut(found->second);
    }
    const auto role = bus_->roleName(object, timeout);
    if (!role) return insideFailure(role.error());
    // A password's characters never leave the app: not read, not counted.
    if (Roles::isSecure(*role)) return insideFailure(AccessibilityError::attributeUnsupported);
    const auto limit = static_cast<int32_t>(Roles::longestText);
    if (attribute == valueAttribute) {
        const auto count = bus_->characterCount(object, timeout);
        if (!count) return insideFailure(count.error());
        const auto text = bus_->text(object, 0, std::clamp(*count, 0, limit), timeout);
        if (!text) return insideFailure(text.error());
        return Roles::cut(*text);
    }
    const auto range = bus_->selection(object, timeout);
    if (!range) return insideFailure(range.error());
    if (!*range) return std::string();
    const auto [start, end] = **range;
    const auto text = bus_->text(object, start, start + std::min(end - start, limit), timeout);
    if (!text) return insideFailure(text.error());
    return Roles::cut(*text);
}

std::expected<AccessibilityValue, AccessibilityError> X11Accessibility::childrenOf(
    const Inside& inside, std::chrono::milliseconds timeout) const {
    std::vector<AccessibilityElement> elements;
    if (inside.kind == 0) {
        const auto role = bus_->roleName(inside.object, timeout);
        if (!role) return insideFailure(role.error());
        // A menu's items hang below a menu element of their own.
        if (Roles::isMenu(*role)) return std::vector{elementFor(inside.pid, inside.object, submenuBit)};
        if (*role == "menu bar") elements.push_back(elementFor(inside.pid, inside.object, systemMenuBit));
    }
    const auto children = bus_->children(inside.object, bounds_.childrenPerElement, timeout);
    if (!children) return insideFailure(children.error());
    for (const auto& child : *children) elements.push_back(elementFor(inside.pid, child));
    return elements;
}

// ---- writes and actions ----------------------------------------------------------------------------

std::expected<bool, AccessibilityError> X11Accessibility::insideSettable(const AccessibilityElement& element,
                                                                         std::string_view attribute) const {
    const auto inside = insideOf(element);
    if (!inside || !bus_) return insideFailure(AccessibilityError::invalidElement);
    if (inside->kind != 0) return false;
    const auto timeout = timeoutFor(element);
    if (attribute != valueAttribute && attribute != focusedAttribute) return false;
    const auto states = bus_->states(inside->object, timeout);
    if (!states) return insideFailure(states.error());
    if (attribute == focusedAttribute) return state::has(*states, state::focusable);
    if (!state::has(*states, state::editable)) return false;
    const auto interfaces = bus_->interfaces(inside->object, timeout);
    if (!interfaces) return insideFailure(interfaces.error());
    return std::find(interfaces->begin(), interfaces->end(), "org.a11y.atspi.EditableText") != interfaces->end();
}

std::expected<void, AccessibilityError> X11Accessibility::insideWrite(const AccessibilityElement& element,
                                                                      std::string_view attribute,
                                                                      const AccessibilityValue& value) {
    const auto settable = insideSettable(element, attribute);
    if (!settable) return insideFailure(settable.error());
    if (!*settable) return insideFailure(AccessibilityError::attributeUnsupported);
    const auto inside = insideOf(element);
    if (!inside) return insideFailure(AccessibilityError::invalidElement);
    const auto timeout = timeoutFor(element);
    std::expected<bool, AccessibilityError> done;
    if (attribute == valueAttribute) {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) return insideFailure(AccessibilityError::illegalArgument);
        done = bus_->setTextContents(inside->object, *text, timeout);
    } else {
        const auto* focus = std::get_if<bool>(&value);
        if (focus == nullptr) return insideFailure(AccessibilityError::illegalArgument);
        if (!*focus) return {};
        done = bus_->grabFocus(inside->object, timeout);
    }
    if (!done) return insideFailure(done.error());
    if (!*done) return insideFailure(AccessibilityError::cannotComplete);
    return {};
}

std::expected<std::vector<std::string>, AccessibilityError> X11Accessibility::insideActions(
    const AccessibilityElement& element) const {
    const auto inside = insideOf(element);
    if (!inside || !bus_) return insideFailure(AccessibilityError::invalidElement);
    if (inside->kind != 0) return std::vector<std::string>{};
    const auto count = bus_->actionCount(inside->object, timeoutFor(element));
    if (!count) {
        if (count.error() == AccessibilityError::attributeUnsupported) return std::vector<std::string>{};
        return insideFailure(count.error());
    }
    if (*count < 1) return std::vector<std::string>{};
    return std::vector<std::string>{std::string(pressAction)};
}

std::expected<void, AccessibilityError> X11Accessibility::insidePerform(const AccessibilityElement& element,
                                                                        std::string_view action) {
    const auto inside = insideOf(element);
    if (!inside || !bus_) return insideFailure(AccessibilityError::invalidElement);
    if (inside->kind != 0 || action != pressAction) return insideFailure(AccessibilityError::actionUnsupported);
    const auto done = bus_->doAction(inside->object, 0, timeoutFor(element));
    if (!done) {
        if (done.error() == AccessibilityError::attributeUnsupported)
            return insideFailure(AccessibilityError::actionUnsupported);
        return insideFailure(done.error());
    }
    if (!*done) return insideFailure(AccessibilityError::cannotComplete);
    return {};
}

// ---- windows and frames ----------------------------------------------------------------------------

std::optional<AccessibilityElement> X11Accessibility::insideAt(const X11WindowFacts& facts, Point rootPoint,
                                                               std::chrono::milliseconds timeout) const {
    if (!bus_ || !facts.pid) return std::nullopt;
    const auto frame = frameOfWindow(facts, timeout);
    if (!frame) return std::nullopt;
    const auto x = static_cast<int32_t>(std::lround(rootPoint.x));
    const auto y = static_cast<int32_t>(std::lround(rootPoint.y));
    X11AccessibleObject current = *frame;
    for (int depth = 0; depth < bounds_.deepest; ++depth) {
        const auto child = bus_->childAtPoint(current, x, y, timeout);
        if (!child || !*child || **child == current) break;
        current = **child;
    }
    if (current == *frame) return std::nullopt;
    return elementFor(*facts.pid, current);
}

std::optional<xcb_window_t> X11Accessibility::windowOfFrame(int32_t pid, const X11AccessibleObject& frame,
                                                            std::chrono::milliseconds timeout) const {
    const auto now = snapshot(timeout);
    if (!now) return std::nullopt;
    std::vector<const X11WindowFacts*> windows;
    for (const auto& facts : now->windows) {
        if (facts.pid == pid) windows.push_back(&facts);
    }
    if (windows.empty()) return std::nullopt;
    if (windows.size() == 1) return windows.front()->window;
    const auto extents = bus_->extents(frame, timeout);
    if (!extents) return std::nullopt;
    const X11WindowFacts* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto* facts : windows) {
        // Toolkits give the frame with or without the window manager's border.
        const double apart =
            std::min(frameDistance(*extents, facts->frameRootPixels), frameDistance(*extents, facts->clientRootPixels));
        if (apart < best) {
            best = apart;
            nearest = facts;
        }
    }
    return nearest->window;
}

std::optional<X11AccessibleObject> X11Accessibility::frameOfWindow(const X11WindowFacts& facts,
                                                                   std::chrono::milliseconds timeout) const {
    const auto application = applicationOf(*facts.pid, timeout);
    if (!application) return std::nullopt;
    const auto frames = bus_->children(*application, bounds_.childrenPerElement, timeout);
    if (!frames || frames->empty()) return std::nullopt;
    if (frames->size() == 1) return frames->front();
    std::optional<X11AccessibleObject> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& frame : *frames) {
        const auto extents = bus_->extents(frame, timeout);
        if (!extents) continue;
        const double apart =
            std::min(frameDistance(*extents, facts.frameRootPixels), frameDistance(*extents, facts.clientRootPixels));
        if (apart < best) {
            best = apart;
            nearest = frame;
        }
    }
    return nearest;
}

}  // namespace orvane
