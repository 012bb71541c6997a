#include "platform/desktop/SimulatedAccessibility.h"

#include <algorithm>

#include "platform/desktop/SimulatedAccessibilityTokens.h"

namespace orvane {

std::string_view toString(AccessibilityError error) {
    switch (error) {
        case AccessibilityError::apiDisabled: return "apiDisabled";
        case AccessibilityError::invalidElement: return "invalidElement";
        case AccessibilityError::attributeUnsupported: return "attributeUnsupported";
        case AccessibilityError::actionUnsupported: return "actionUnsupported";
        case AccessibilityError::illegalArgument: return "illegalArgument";
        case AccessibilityError::noValue: return "noValue";
        case AccessibilityError::cannotComplete: return "cannotComplete";
    }
    return "unknown";
}

SimulatedAccessibility::SimulatedAccessibility(std::shared_ptr<DesktopModel> model,
                                               std::shared_ptr<SerialQueue> mainQueue)
    : model_(std::move(model)), mainQueue_(std::move(mainQueue)), hostPid_(model_->hostPid()) {}

bool SimulatedAccessibility::isProcessTrusted() const { return model_->accessibilityTrusted(); }

bool SimulatedAccessibility::requestTrust() {
    {
        std::lock_guard guard(mutex_);
        ++trustPrompts_;
    }
    model_->journal().permissionPrompt(DesktopJournal::Permission::accessibility);
    // The user's answer: granted in the scene means the next check passes.
    const bool trusted = model_->accessibilityTrusted();
    if (!trusted && model_->prompts().accessibilityGranted) model_->setAccessibilityTrusted(true);
    return trusted;
}

AccessibilityElement SimulatedAccessibility::applicationElement(int32_t pid) const { return {pid, 0}; }

AccessibilityElement SimulatedAccessibility::systemWideElement() const { return {0, ax_token::systemWide}; }

SimulatedAccessibility::Books& SimulatedAccessibility::booksFor(int32_t pid) const {
    return books_[static_cast<uint32_t>(pid) % bookShards];
}

std::chrono::milliseconds SimulatedAccessibility::timeoutLocked(const Books& books,
                                                                const AccessibilityElement& element) const {
    if (auto own = books.timeouts.find(element); own != books.timeouts.end()) return own->second;
    if (const auto global = systemWideTimeoutMs_.load(std::memory_order_relaxed); global > 0) {
        return std::chrono::milliseconds(global);
    }
    return accessibility::defaultMessagingTimeout;
}

void SimulatedAccessibility::setMessagingTimeout(const AccessibilityElement& element,
                                                 std::chrono::milliseconds timeout) {
    if (element == systemWideElement()) {
        systemWideTimeoutMs_.store(std::max<int64_t>(timeout.count(), 0), std::memory_order_relaxed);
        return;
    }
    auto& books = booksFor(element.pid);
    std::lock_guard guard(books.mutex);
    auto& timeouts = books.timeouts;
    if (timeout <= std::chrono::milliseconds::zero()) {
        timeouts.erase(element);
        return;
    }
    if (timeouts.size() >= maxTimeouts && !timeouts.contains(element)) timeouts.erase(timeouts.begin());
    timeouts[element] = timeout;
}

std::expected<void, AccessibilityError> SimulatedAccessibility::answer(const AccessibilityElement& element) const {
    // One look at the model and one at the app's books per call: every read
    // of a probe passes here.
    const auto reach = model_->accessibilityReach(element.pid);
    if (!reach.trusted) return std::unexpected(AccessibilityError::apiDisabled);
    if (element.pid != 0 && !reach.live) return std::unexpected(AccessibilityError::invalidElement);
    const auto response = reach.responseTime;
    const bool ownOffMain = element.pid != 0 && element.pid == hostPid_ && !mainQueue_->isCurrent();
    auto& books = booksFor(element.pid);
    std::lock_guard guard(books.mutex);
    const auto timeout = timeoutLocked(books, element);
    ++books.calls;
    if (ownOffMain) ++books.ownProcessOffMainQueue;
    if (response > timeout) {
        ++books.timedOut;
        books.cost += timeout;
        return std::unexpected(AccessibilityError::cannotComplete);
    }
    books.cost += response;
    return {};
}

AccessibilityCallStats SimulatedAccessibility::stats() const {
    AccessibilityCallStats stats;
    std::chrono::milliseconds cost{0};
    for (const auto& books : books_) {
        std::lock_guard guard(books.mutex);
        stats.calls += books.calls;
        stats.timedOut += books.timedOut;
        stats.ownProcessOffMainQueue += books.ownProcessOffMainQueue;
        cost += books.cost;
    }
    stats.costSeconds = std::chrono::duration<double>(cost).count();
    std::lock_guard guard(mutex_);
    stats.trustPrompts = trustPrompts_;
    return stats;
}

std::optional<bool> SimulatedAccessibility::appFlag(int32_t pid, std::string_view attribute) const {
    std::lock_guard guard(mutex_);
    auto found = appFlags_.find({pid, std::string(attribute)});
    if (found == appFlags_.end()) return std::nullopt;
    return found->second;
}

std::expected<AccessibilityValue, AccessibilityError> SimulatedAccessibility::copyAttributeValue(
    const AccessibilityElement& element, std::string_view attribute) const {
    if (auto answered = answer(element); !answered) return std::unexpected(answered.error());
    return read(element, attribute);
}

std::expected<bool, AccessibilityError> SimulatedAccessibility::isAttributeSettable(const AccessibilityElement& element,
                                                                                    std::string_view attribute) const {
    if (auto answered = answer(element); !answered) return std::unexpected(answered.error());
    return settable(element, attribute);
}

std::expected<void, AccessibilityError> SimulatedAccessibility::setAttributeValue(const AccessibilityElement& element,
                                                                                  std::string_view attribute,
                                                                                  const AccessibilityValue& value) {
    if (auto answered = answer(element); !answered) return answered;
    return write(element, attribute, value);
}

std::expected<std::vector<std::string>, AccessibilityError> SimulatedAccessibility::actionNames(
    const AccessibilityElement& element) const {
    if (auto answered = answer(element); !answered) return std::unexpected(answered.error());
    return actions(element);
}

std::expected<void, AccessibilityError> SimulatedAccessibility::performAction(const AccessibilityElement& element,
                                                                              std::string_view action) {
    if (auto answered = answer(element); !answered) return answered;
    return act(element, action);
}

std::expected<AccessibilityElement, AccessibilityError> SimulatedAccessibility::elementAtPosition(
    const AccessibilityElement& element, Point point) const {
    if (auto answered = answer(element); !answered) return std::unexpected(answered.error());
    return hitTest(element, point);
}

bool SimulatedAccessibility::windowLookupAvailable() const { return model_->accessibilityWindowLookup(); }

std::optional<uint32_t> SimulatedAccessibility::windowNumber(const AccessibilityElement& element) const {
    if (!model_->accessibilityWindowLookup()) return std::nullopt;
    auto window = windowFor(element);
    if (!window) return std::nullopt;
    return window->number;
}

}  // namespace orvane
