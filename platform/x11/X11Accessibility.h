#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/desktop/Accessibility.h"
#include "platform/x11/X11AccessibilityBus.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11WindowFacts.h"

namespace orvane {

// Accessibility on a real X server: the window layer from X itself, and what
// is inside the windows from the session's accessibility bus.
//
// Window layer: apps are the pids of client windows and their elements are
// those windows (token = client XID) plus one derived close button per
// window. The process is always trusted. Answered: an app's windows, main,
// focused and frontmost window, the focused app, a window's position, size,
// title, role, subrole (from _NET_WM_WINDOW_TYPE), minimised, full screen and
// enabled, and the close button. Writes go to the window manager as EWMH and
// ICCCM client messages (_NET_MOVERESIZE_WINDOW, WM_CHANGE_STATE,
// _NET_ACTIVE_WINDOW, _NET_RESTACK_WINDOW, _NET_WM_STATE) and return once
// sent: callers read the window server afterwards. What is settable follows
// _NET_WM_ALLOWED_ACTIONS and the size hints. "AXRaise" activates and raises;
// "AXClose" and the close button's "AXPress" send _NET_CLOSE_WINDOW, else
// WM_DELETE_WINDOW.
//
// Inside windows (when the bus is there): an app's accessibility root is the
// one whose connection belongs to its pid; its "AXMenuBar" and
// "AXFocusedUIElement" are searched in its frames, the active one first.
// Those elements read their role (X11AccessibilityRoles), title,
// description, value, selection, placeholder, enabled, editable, focused and
// checked state ("AXMenuItemMarkChar"), shortcut, frame, parent, children
// and "AXWindow", the X window they are in (by pid, and by the frame's
// extents where the pid has several). "AXValue" is written through the
// editable text, "AXFocused" grabs the focus, "AXPress" is the default
// action. The shape callers expect around menus is kept: the bar's first
// child is an empty system menu, so the app's own menus start at 1, and a
// menu's items hang below a menu element of their own. A password field's
// value and selection are never read. Trees are walked at most `deepest`
// levels down and `childrenPerElement` wide, a search reads at most
// `nodesPerSearch` elements; names and values are cut to 512 characters.
// Without the bus everything inside windows is attributeUnsupported. The
// extras menu bar (status-notifier menus) is not read.
//
// Replies wait at most the element's messaging time-out; an app that lets
// one run out is left alone for a while (X11AccessibilityBus).
class X11Accessibility final : public Accessibility {
  public:
    // The close button's token: the window's XID with this bit set.
    static constexpr uint64_t closeButtonBit = uint64_t{1} << 32;
    // An element inside a window: this bit with its number in the books
    // below; with submenuBit, the menu element between a menu and its items.
    static constexpr uint64_t insideBit = uint64_t{1} << 40;
    static constexpr uint64_t submenuBit = uint64_t{1} << 41;
    // The bar's empty system menu: this bit with the menu bar's number.
    static constexpr uint64_t systemMenuBit = uint64_t{1} << 42;

    // How far a tree inside a window is walked; an app may build any tree.
    struct Bounds {
        size_t childrenPerElement = 256;
        int deepest = 24;
        size_t nodesPerSearch = 1000;
        // Elements handed out and kept by number; past it the books start
        // again and older elements read as invalid.
        size_t elementsKept = 65536;
    };

    X11Accessibility(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                     std::shared_ptr<X11AccessibilityBus> bus = nullptr);
    X11Accessibility(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                     std::shared_ptr<X11AccessibilityBus> bus, Bounds bounds);

    bool isProcessTrusted() const override { return true; }
    bool requestTrust() override { return true; }
    AccessibilityElement applicationElement(int32_t pid) const override { return {pid, 0}; }
    AccessibilityElement systemWideElement() const override { return {}; }
    std::expected<AccessibilityElement, AccessibilityError> elementAtPosition(const AccessibilityElement& element,
                                                                              Point point) const override;
    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(const AccessibilityElement& element,
                                                                             std::string_view attribute) const override;
    std::expected<bool, AccessibilityError> isAttributeSettable(const AccessibilityElement& element,
                                                                std::string_view attribute) const override;
    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override;
    std::expected<std::vector<std::string>, AccessibilityError> actionNames(
        const AccessibilityElement& element) const override;
    std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                          std::string_view action) override;
    void setMessagingTimeout(const AccessibilityElement& element, std::chrono::milliseconds timeout) override;
    bool windowLookupAvailable() const override { return true; }
    // The accessibility bus the elements inside windows come from; none
    // when the session has none.
    const std::shared_ptr<X11AccessibilityBus>& bus() const { return bus_; }
    std::optional<uint32_t> windowNumber(const AccessibilityElement& element) const override;

  private:
    struct Snapshot {
        X11RootFacts root;
        std::vector<X11WindowFacts> windows;  // front to back
    };

    std::chrono::milliseconds timeoutFor(const AccessibilityElement& element) const;
    std::optional<Snapshot> snapshot(std::chrono::milliseconds timeout) const;
    // The window behind a window or close-button element, checked against its pid.
    std::expected<X11WindowFacts, AccessibilityError> windowOf(const AccessibilityElement& element) const;
    std::expected<AccessibilityValue, AccessibilityError> appAttribute(const AccessibilityElement& element,
                                                                       std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> windowAttribute(const AccessibilityElement& element,
                                                                          const X11WindowFacts& facts,
                                                                          std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> systemAttribute(std::string_view attribute) const;
    bool allows(const X11WindowFacts& facts, std::string_view action) const;
    bool hasState(const X11WindowFacts& facts, std::string_view state) const;
    void close(const X11WindowFacts& facts) const;
    void activate(xcb_window_t window) const;

    // X11AccessibilityInside.cpp: the elements inside windows.
    struct Inside {
        int32_t pid = 0;
        X11AccessibleObject object{};
        uint64_t kind = 0;  // 0, submenuBit or systemMenuBit
    };
    static bool isInside(const AccessibilityElement& element) {
        return (element.token & (insideBit | systemMenuBit)) != 0;
    }
    std::optional<Inside> insideOf(const AccessibilityElement& element) const;
    AccessibilityElement elementFor(int32_t pid, const X11AccessibleObject& object, uint64_t kind = 0) const;
    std::optional<X11AccessibleObject> applicationOf(int32_t pid, std::chrono::milliseconds timeout) const;
    std::vector<X11AccessibleObject> framesOf(const X11AccessibleObject& application,
                                              std::chrono::milliseconds timeout) const;
    template <class Match>
    std::optional<X11AccessibleObject> search(int32_t pid, std::chrono::milliseconds timeout, Match&& match) const;
    std::expected<AccessibilityValue, AccessibilityError> appInsideAttribute(const AccessibilityElement& element,
                                                                             std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> insideAttribute(const AccessibilityElement& element,
                                                                          std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> objectAttribute(const Inside& inside,
                                                                          std::chrono::milliseconds timeout,
                                                                          std::string_view attribute) const;
    // Role, subrole and role description; a menu's role depends on its parent.
    std::expected<AccessibilityValue, AccessibilityError> roleReading(const X11AccessibleObject& object,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> shortcutAttribute(const X11AccessibleObject& object,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::string_view attribute) const;
    // "AXParent" and "AXWindow": a frame's parent is its X window.
    std::expected<AccessibilityValue, AccessibilityError> ancestorAttribute(const Inside& inside,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> textAttribute(const Inside& inside,
                                                                        std::chrono::milliseconds timeout,
                                                                        std::string_view attribute) const;
    std::expected<AccessibilityValue, AccessibilityError> childrenOf(const Inside& inside,
                                                                     std::chrono::milliseconds timeout) const;
    std::expected<bool, AccessibilityError> insideSettable(const AccessibilityElement& element,
                                                           std::string_view attribute) const;
    std::expected<void, AccessibilityError> insideWrite(const AccessibilityElement& element, std::string_view attribute,
                                                        const AccessibilityValue& value);
    std::expected<std::vector<std::string>, AccessibilityError> insideActions(
        const AccessibilityElement& element) const;
    std::expected<void, AccessibilityError> insidePerform(const AccessibilityElement& element, std::string_view action);
    // The deepest element at a root point inside the window, when the bus
    // knows the window's app.
    std::optional<AccessibilityElement> insideAt(const X11WindowFacts& facts, Point rootPoint,
                                                 std::chrono::milliseconds timeout) const;
    // The X window a frame of the app is: the pid's only window, else the
    // one whose frame lies nearest the frame's extents.
    std::optional<xcb_window_t> windowOfFrame(int32_t pid, const X11AccessibleObject& frame,
                                              std::chrono::milliseconds timeout) const;
    std::optional<X11AccessibleObject> frameOfWindow(const X11WindowFacts& facts,
                                                     std::chrono::milliseconds timeout) const;

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    std::shared_ptr<X11AccessibilityBus> bus_;
    Bounds bounds_;
    mutable std::mutex booksMutex_;       // guards the two below
    mutable std::vector<Inside> inside_;  // by number - 1
    mutable std::map<std::tuple<int32_t, X11AccessibleObject, uint64_t>, uint32_t> numbers_;
    X11WindowFactsReader reader_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds defaultTimeout_ = accessibility::defaultMessagingTimeout;
    std::map<AccessibilityElement, std::chrono::milliseconds> timeouts_;
};

}  // namespace orvane
