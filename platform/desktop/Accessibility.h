#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/desktop/Geometry.h"

namespace orvane {

// A handle on one element of an app's accessibility tree: the app itself or
// one of its windows. Opaque to callers; equal handles name the same element.
struct AccessibilityElement {
    int32_t pid = 0;
    uint64_t token = 0;  // 0: the application element
    friend bool operator==(const AccessibilityElement&, const AccessibilityElement&) = default;
};

using AccessibilityValue = std::variant<bool, std::string, Point, Size, std::vector<AccessibilityElement>>;

enum class AccessibilityError {
    apiDisabled,           // the process is not trusted for accessibility
    invalidElement,        // the element no longer exists
    attributeUnsupported,  // the element has no such attribute (or it cannot be written)
    actionUnsupported,
    illegalArgument,  // a value of the wrong type
    noValue,
};

std::string_view toString(AccessibilityError error);

// The names of the attributes and actions the host uses.
namespace accessibility {
inline constexpr std::string_view windowsAttribute = "AXWindows";    // app → list of window elements
inline constexpr std::string_view childrenAttribute = "AXChildren";  // app → list of its top elements
inline constexpr std::string_view roleAttribute = "AXRole";          // element → string
inline constexpr std::string_view positionAttribute = "AXPosition";  // window → Point, writable
inline constexpr std::string_view sizeAttribute = "AXSize";          // window → Size, writable
inline constexpr std::string_view titleAttribute = "AXTitle";        // window → string
inline constexpr std::string_view mainAttribute = "AXMain";          // window → bool, writable
inline constexpr std::string_view minimizedAttribute = "AXMinimized";
inline constexpr std::string_view raiseAction = "AXRaise";
inline constexpr std::string_view windowRole = "AXWindow";
inline constexpr std::string_view listRole = "AXList";
}  // namespace accessibility

// The accessibility interface: whether this process may drive other apps,
// their elements' attributes, writes and actions, and which window an element
// is. Every member may be called from any thread. Without trust every read and
// write fails with apiDisabled. A write returns once the app accepted it; an
// app may apply it late or never, so callers read the window server afterwards.
class Accessibility {
  public:
    virtual ~Accessibility() = default;

    virtual bool isProcessTrusted() const = 0;
    virtual AccessibilityElement applicationElement(int32_t pid) const = 0;

    virtual std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const = 0;
    virtual std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                                      std::string_view attribute,
                                                                      const AccessibilityValue& value) = 0;
    virtual std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                                  std::string_view action) = 0;

    // Whether windowNumber() exists at all on this system; when it does not,
    // callers match elements to windows by geometry and title.
    virtual bool windowLookupAvailable() const = 0;
    // The window number behind a window element; none when the lookup is
    // unavailable or the element is not a window.
    virtual std::optional<uint32_t> windowNumber(const AccessibilityElement& element) const = 0;
};

}  // namespace orvane
