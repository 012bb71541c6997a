#include "platform/desktop/SimulatedAccessibility.h"

#include <cmath>

namespace orvane {

namespace {

constexpr std::string_view dockBundleID = "com.apple.dock";
// Window elements carry the window number; other elements sit above every
// window number.
constexpr uint64_t dockListToken = uint64_t{1} << 32;

}  // namespace

std::string_view toString(AccessibilityError error) {
    switch (error) {
        case AccessibilityError::apiDisabled: return "apiDisabled";
        case AccessibilityError::invalidElement: return "invalidElement";
        case AccessibilityError::attributeUnsupported: return "attributeUnsupported";
        case AccessibilityError::actionUnsupported: return "actionUnsupported";
        case AccessibilityError::illegalArgument: return "illegalArgument";
        case AccessibilityError::noValue: return "noValue";
    }
    return "unknown";
}

SimulatedAccessibility::SimulatedAccessibility(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

bool SimulatedAccessibility::isProcessTrusted() const { return model_->accessibilityTrusted(); }

AccessibilityElement SimulatedAccessibility::applicationElement(int32_t pid) const { return {pid, 0}; }

std::expected<SceneWindow, AccessibilityError> SimulatedAccessibility::windowFor(
    const AccessibilityElement& element) const {
    if (!model_->accessibilityTrusted()) return std::unexpected(AccessibilityError::apiDisabled);
    if (element.token == 0 || element.token > UINT32_MAX) return std::unexpected(AccessibilityError::invalidElement);
    auto window = model_->window(static_cast<uint32_t>(element.token));
    if (!window || window->ownerPid != element.pid) return std::unexpected(AccessibilityError::invalidElement);
    return *window;
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::applicationAttribute(
    int32_t pid, std::string_view attribute) const {
    auto app = model_->app(pid);
    if (!app || app->isTerminated) return std::unexpected(AccessibilityError::invalidElement);
    if (attribute == accessibility::titleAttribute) return AccessibilityValue(app->name);
    const bool children = attribute == accessibility::childrenAttribute;
    if (children && app->bundleID == dockBundleID) {
        if (!model_->dockListFrame()) return AccessibilityValue(std::vector<AccessibilityElement>{});
        return AccessibilityValue(std::vector<AccessibilityElement>{{pid, dockListToken}});
    }
    if (!children && attribute != accessibility::windowsAttribute) {
        return std::unexpected(AccessibilityError::attributeUnsupported);
    }
    std::vector<AccessibilityElement> elements;
    for (uint32_t number : model_->windowNumbers(pid)) {
        auto window = model_->window(number);
        if (window && window->layer == 0) elements.push_back({pid, number});
    }
    return AccessibilityValue(std::move(elements));
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::dockListAttribute(
    int32_t pid, std::string_view attribute) const {
    auto app = model_->app(pid);
    auto frame = model_->dockListFrame();
    if (!app || app->isTerminated || app->bundleID != dockBundleID || !frame) {
        return std::unexpected(AccessibilityError::invalidElement);
    }
    if (attribute == accessibility::roleAttribute) return AccessibilityValue(std::string(accessibility::listRole));
    if (attribute == accessibility::positionAttribute) return AccessibilityValue(frame->origin());
    if (attribute == accessibility::sizeAttribute) return AccessibilityValue(frame->size());
    return std::unexpected(AccessibilityError::attributeUnsupported);
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::copyAttributeValue(
    const AccessibilityElement& element, std::string_view attribute) const {
    if (!model_->accessibilityTrusted()) return std::unexpected(AccessibilityError::apiDisabled);
    if (element.token == 0) return applicationAttribute(element.pid, attribute);
    if (element.token == dockListToken) return dockListAttribute(element.pid, attribute);
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    if (attribute == accessibility::roleAttribute) return AccessibilityValue(std::string(accessibility::windowRole));
    if (attribute == accessibility::positionAttribute) return AccessibilityValue(window->bounds.origin());
    if (attribute == accessibility::sizeAttribute) return AccessibilityValue(window->bounds.size());
    if (attribute == accessibility::titleAttribute) return AccessibilityValue(window->title);
    if (attribute == accessibility::minimizedAttribute) return AccessibilityValue(window->isMinimised);
    return std::unexpected(AccessibilityError::attributeUnsupported);
}

std::expected<void, AccessibilityError> SimulatedAccessibility::setAttributeValue(const AccessibilityElement& element,
                                                                                  std::string_view attribute,
                                                                                  const AccessibilityValue& value) {
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    if (attribute == accessibility::positionAttribute) {
        const auto* origin = std::get_if<Point>(&value);
        if (!origin || !std::isfinite(origin->x) || !std::isfinite(origin->y)) {
            return std::unexpected(AccessibilityError::illegalArgument);
        }
        model_->requestWindowFrame(window->number, *origin, std::nullopt);
        return {};
    }
    if (attribute == accessibility::sizeAttribute) {
        const auto* size = std::get_if<Size>(&value);
        if (!size || !(size->width >= 0 && size->height >= 0) || !std::isfinite(size->width) ||
            !std::isfinite(size->height)) {
            return std::unexpected(AccessibilityError::illegalArgument);
        }
        model_->requestWindowFrame(window->number, std::nullopt, *size);
        return {};
    }
    if (attribute == accessibility::mainAttribute) {
        if (!std::holds_alternative<bool>(value)) return std::unexpected(AccessibilityError::illegalArgument);
        if (std::get<bool>(value)) model_->recordEvent({DesktopEvent::Kind::setMain, element.pid, window->number});
        return {};
    }
    if (attribute == accessibility::minimizedAttribute) {
        if (!std::holds_alternative<bool>(value)) return std::unexpected(AccessibilityError::illegalArgument);
        if (!model_->setWindowMinimised(window->number, std::get<bool>(value))) {
            return std::unexpected(AccessibilityError::invalidElement);
        }
        return {};
    }
    return std::unexpected(AccessibilityError::attributeUnsupported);
}

std::expected<void, AccessibilityError> SimulatedAccessibility::performAction(const AccessibilityElement& element,
                                                                              std::string_view action) {
    auto window = windowFor(element);
    if (!window) return std::unexpected(window.error());
    if (action != accessibility::raiseAction) return std::unexpected(AccessibilityError::actionUnsupported);
    if (!model_->raiseWindow(window->number)) return std::unexpected(AccessibilityError::invalidElement);
    model_->recordEvent({DesktopEvent::Kind::raise, element.pid, window->number});
    return {};
}

bool SimulatedAccessibility::windowLookupAvailable() const { return model_->accessibilityWindowLookup(); }

std::optional<uint32_t> SimulatedAccessibility::windowNumber(const AccessibilityElement& element) const {
    if (!model_->accessibilityWindowLookup()) return std::nullopt;
    auto window = windowFor(element);
    if (!window) return std::nullopt;
    return window->number;
}

}  // namespace orvane
