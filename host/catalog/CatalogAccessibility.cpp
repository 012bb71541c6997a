#include "host/catalog/CatalogAccessibility.h"

#include <variant>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace ax = accessibility;

CatalogAccessibility::CatalogAccessibility(std::shared_ptr<Accessibility> accessibility,
                                           std::shared_ptr<SerialQueue> mainQueue, int32_t hostPid)
    : accessibility_(std::move(accessibility)), mainQueue_(std::move(mainQueue)), hostPid_(hostPid) {}

std::vector<AccessibilityElement> CatalogAccessibility::axWindows(const AccessibilityElement& application) const {
    // The host answers its own accessibility calls on its main queue; asked
    // from anywhere else it would wait for itself.
    if (application.pid == hostPid_ && !mainQueue_->isCurrent()) return {};
    if (auto windows = elementList(application, ax::windowsAttribute); windows && !windows->empty()) return *windows;
    std::vector<AccessibilityElement> windows;
    if (auto main = elementAttribute(application, ax::mainWindowAttribute)) windows.push_back(*main);
    if (auto focused = elementAttribute(application, ax::focusedWindowAttribute)) windows.push_back(*focused);
    return windows;
}

std::optional<uint32_t> CatalogAccessibility::windowNumber(const AccessibilityElement& window) const {
    auto number = accessibility_->windowNumber(window);
    if (!number || *number == 0) return std::nullopt;
    return number;
}

std::optional<AccessibilityElement> CatalogAccessibility::axWindowWithNumber(
    uint32_t number, const std::vector<AccessibilityElement>& windows) const {
    if (number == 0) return std::nullopt;
    for (const auto& window : windows) {
        if (windowNumber(window) == number) return window;
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> CatalogAccessibility::windowOrSoleUnnumbered(
    uint32_t number, const std::vector<AccessibilityElement>& windows) const {
    if (auto window = axWindowWithNumber(number, windows)) return window;
    if (windows.size() == 1 && !windowNumber(windows.front())) return windows.front();
    return std::nullopt;
}

std::optional<Rect> CatalogAccessibility::axFrame(const AccessibilityElement& window) const {
    auto position = accessibility_->copyAttributeValue(window, ax::positionAttribute);
    auto size = accessibility_->copyAttributeValue(window, ax::sizeAttribute);
    if (!position || !size) return std::nullopt;
    const auto* point = std::get_if<Point>(&*position);
    const auto* extent = std::get_if<Size>(&*size);
    if (!point || !extent) return std::nullopt;
    return Rect{point->x, point->y, extent->width, extent->height};
}

void CatalogAccessibility::applyFrame(const Rect& frame, const AccessibilityElement& window) const {
    for (int pass = 0; pass < 2; ++pass) {
        (void)accessibility_->setAttributeValue(window, ax::sizeAttribute, frame.size());
        (void)accessibility_->setAttributeValue(window, ax::positionAttribute, frame.origin());
    }
}

std::string CatalogAccessibility::axTitle(const AccessibilityElement& element) const {
    auto value = accessibility_->copyAttributeValue(element, ax::titleAttribute);
    if (!value) return {};
    const auto* text = std::get_if<std::string>(&*value);
    return text ? std::string(trimmedWhitespaceAndNewlines(*text)) : std::string();
}

bool CatalogAccessibility::axFlag(const AccessibilityElement& element, std::string_view attribute) const {
    auto value = accessibility_->copyAttributeValue(element, attribute);
    if (!value) return false;
    const auto* flag = std::get_if<bool>(&*value);
    return flag && *flag;
}

bool CatalogAccessibility::isStandardWindow(const AccessibilityElement& window) const {
    auto value = accessibility_->copyAttributeValue(window, ax::subroleAttribute);
    if (!value) return true;
    const auto* subrole = std::get_if<std::string>(&*value);
    return !subrole || *subrole == "AXStandardWindow";
}

std::optional<AccessibilityElement> CatalogAccessibility::elementAttribute(const AccessibilityElement& element,
                                                                           std::string_view attribute) const {
    auto value = accessibility_->copyAttributeValue(element, attribute);
    if (!value) return std::nullopt;
    const auto* found = std::get_if<AccessibilityElement>(&*value);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::vector<AccessibilityElement>> CatalogAccessibility::elementList(const AccessibilityElement& element,
                                                                                   std::string_view attribute) const {
    auto value = accessibility_->copyAttributeValue(element, attribute);
    if (!value) return std::nullopt;
    auto* list = std::get_if<std::vector<AccessibilityElement>>(&*value);
    if (!list) return std::nullopt;
    return std::move(*list);
}

void CatalogAccessibility::setFlag(const AccessibilityElement& element, std::string_view attribute, bool value) const {
    (void)accessibility_->setAttributeValue(element, attribute, value);
}

bool CatalogAccessibility::press(const AccessibilityElement& element) const {
    return accessibility_->performAction(element, ax::pressAction).has_value();
}

WindowFacts CatalogAccessibility::facts(const AccessibilityElement& window) const {
    return {.element = window,
            .number = windowNumber(window),
            .frame = axFrame(window),
            .title = axTitle(window),
            .isStandard = isStandardWindow(window),
            .isMinimised = axFlag(window, ax::minimizedAttribute)};
}

std::vector<WindowFacts> CatalogAccessibility::facts(const std::vector<AccessibilityElement>& windows) const {
    std::vector<WindowFacts> all;
    all.reserve(windows.size());
    for (const auto& window : windows) all.push_back(facts(window));
    return all;
}

}  // namespace orvane
