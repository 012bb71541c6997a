#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/Accessibility.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11WindowFacts.h"

namespace orvane {

// Accessibility from the window layer. X has no accessibility tree of its
// own here (AT-SPI is not used), so apps are the pids of client windows and
// their elements are those windows (token = client XID) plus one derived
// close button per window. The process is always trusted.
//
// Answered: an app's windows, main, focused and frontmost window, the
// focused app, a window's position, size, title, role, subrole (from
// _NET_WM_WINDOW_TYPE), minimised, full screen and enabled, and the close
// button. Writes go to the window manager as EWMH and ICCCM client messages
// (_NET_MOVERESIZE_WINDOW, WM_CHANGE_STATE, _NET_ACTIVE_WINDOW,
// _NET_RESTACK_WINDOW, _NET_WM_STATE) and return once sent: callers read the
// window server afterwards. What is settable follows _NET_WM_ALLOWED_ACTIONS
// and the size hints. "AXRaise" activates and raises; "AXClose" and the close
// button's "AXPress" send _NET_CLOSE_WINDOW, else WM_DELETE_WINDOW. The
// element at a point is the window there. Everything inside windows (menus,
// fields, values, selections) is attributeUnsupported. Replies wait at most
// the element's messaging time-out.
class X11Accessibility final : public Accessibility {
  public:
    // The close button's token: the window's XID with this bit set.
    static constexpr uint64_t closeButtonBit = uint64_t{1} << 32;

    X11Accessibility(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays);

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

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    X11WindowFactsReader reader_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds defaultTimeout_ = accessibility::defaultMessagingTimeout;
    std::map<AccessibilityElement, std::chrono::milliseconds> timeouts_;
};

}  // namespace orvane
