#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace orvane {

// A handle on one element of an app's accessibility tree (the app itself, a
// window, a button, a menu, the focused field…) or the system-wide element.
// Opaque to callers; equal handles name the same element.
struct AccessibilityElement {
    int32_t pid = 0;     // 0: the system-wide element
    uint64_t token = 0;  // 0: the application element
    friend bool operator==(const AccessibilityElement&, const AccessibilityElement&) = default;
    friend auto operator<=>(const AccessibilityElement&, const AccessibilityElement&) = default;
};

using AccessibilityValue = std::variant<bool, int64_t, double, std::string, Point, Size, AccessibilityElement,
                                        std::vector<AccessibilityElement>>;

enum class AccessibilityError {
    apiDisabled,           // the process is not trusted for accessibility
    invalidElement,        // the element no longer exists
    attributeUnsupported,  // the element has no such attribute (or it cannot be written)
    actionUnsupported,
    illegalArgument,  // a value of the wrong type
    noValue,
    cannotComplete,  // the app did not answer within the element's time-out, or refused
};

std::string_view toString(AccessibilityError error);

// The names of the attributes, roles and actions the host uses.
namespace accessibility {
inline constexpr std::string_view windowsAttribute = "AXWindows";    // app → list of window elements
inline constexpr std::string_view childrenAttribute = "AXChildren";  // element → list of its child elements
inline constexpr std::string_view parentAttribute = "AXParent";
inline constexpr std::string_view roleAttribute = "AXRole";  // element → string
inline constexpr std::string_view subroleAttribute = "AXSubrole";
inline constexpr std::string_view positionAttribute = "AXPosition";  // window → Point, writable
inline constexpr std::string_view sizeAttribute = "AXSize";          // window → Size, writable
inline constexpr std::string_view titleAttribute = "AXTitle";        // window → string
inline constexpr std::string_view valueAttribute = "AXValue";
inline constexpr std::string_view mainAttribute = "AXMain";  // window → bool, writable
inline constexpr std::string_view focusedAttribute = "AXFocused";
inline constexpr std::string_view minimizedAttribute = "AXMinimized";
inline constexpr std::string_view fullScreenAttribute = "AXFullScreen";
inline constexpr std::string_view enabledAttribute = "AXEnabled";
inline constexpr std::string_view mainWindowAttribute = "AXMainWindow";
inline constexpr std::string_view focusedWindowAttribute = "AXFocusedWindow";
inline constexpr std::string_view focusedElementAttribute = "AXFocusedUIElement";
inline constexpr std::string_view focusedApplicationAttribute = "AXFocusedApplication";
inline constexpr std::string_view frontmostAttribute = "AXFrontmost";
inline constexpr std::string_view menuBarAttribute = "AXMenuBar";
inline constexpr std::string_view extrasMenuBarAttribute = "AXExtrasMenuBar";
inline constexpr std::string_view closeButtonAttribute = "AXCloseButton";
inline constexpr std::string_view minimizeButtonAttribute = "AXMinimizeButton";
inline constexpr std::string_view fullScreenButtonAttribute = "AXFullScreenButton";
inline constexpr std::string_view enhancedUserInterfaceAttribute = "AXEnhancedUserInterface";
inline constexpr std::string_view manualAccessibilityAttribute = "AXManualAccessibility";
inline constexpr std::string_view raiseAction = "AXRaise";
inline constexpr std::string_view pressAction = "AXPress";
inline constexpr std::string_view windowRole = "AXWindow";
inline constexpr std::string_view applicationRole = "AXApplication";
inline constexpr std::string_view buttonRole = "AXButton";
inline constexpr std::string_view listRole = "AXList";
inline constexpr std::string_view systemWideRole = "AXSystemWide";
// How long a call waits for an app's answer unless setMessagingTimeout says otherwise.
inline constexpr std::chrono::milliseconds defaultMessagingTimeout{6000};
}  // namespace accessibility

// The accessibility interface: whether this process may drive other apps,
// their elements' attributes, writes and actions, and which window an element
// is. Every member may be called from any thread, but a call to an element
// of the host's own process must come from the main queue (the process
// answers its own calls there). Without trust every read and write fails with
// apiDisabled. A call waits at most the element's messaging time-out for the
// app and then fails with cannotComplete. A write returns once the app
// accepted it; an app may apply it late or never, so callers read the window
// server afterwards.
class Accessibility {
  public:
    virtual ~Accessibility() = default;

    virtual bool isProcessTrusted() const = 0;
    // Shows the system's prompt that asks the user to trust this process
    // (once per process run is enough); returns the trust as it is now,
    // which the user's answer changes only later.
    virtual bool requestTrust() = 0;

    virtual AccessibilityElement applicationElement(int32_t pid) const = 0;
    virtual AccessibilityElement systemWideElement() const = 0;
    // The deepest element under a point (global points), asked of an app's
    // element or of the system-wide one (any app).
    virtual std::expected<AccessibilityElement, AccessibilityError> elementAtPosition(
        const AccessibilityElement& element, Point point) const = 0;

    virtual std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const = 0;
    // Whether the attribute can be written; the app may not answer in time,
    // so the answer may be undecided (an error).
    virtual std::expected<bool, AccessibilityError> isAttributeSettable(const AccessibilityElement& element,
                                                                        std::string_view attribute) const = 0;
    virtual std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                                      std::string_view attribute,
                                                                      const AccessibilityValue& value) = 0;
    virtual std::expected<std::vector<std::string>, AccessibilityError> actionNames(
        const AccessibilityElement& element) const = 0;
    virtual std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                                  std::string_view action) = 0;
    // How long calls on this element wait for its app; on the system-wide
    // element, the default of every element without one of its own. Not
    // positive: back to the default.
    virtual void setMessagingTimeout(const AccessibilityElement& element, std::chrono::milliseconds timeout) = 0;

    // Whether windowNumber() exists at all on this system; when it does not,
    // callers match elements to windows by geometry and title.
    virtual bool windowLookupAvailable() const = 0;
    // The window number behind a window element; none when the lookup is
    // unavailable or the element is not a window.
    virtual std::optional<uint32_t> windowNumber(const AccessibilityElement& element) const = 0;
};

}  // namespace orvane
