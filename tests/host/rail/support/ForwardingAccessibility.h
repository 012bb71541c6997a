#pragma once

#include <memory>
#include <utility>

#include "platform/desktop/Accessibility.h"

namespace orvane::test {

// An accessibility layer that hands every call to another one; tests and
// benches derive from it to change the few calls they script (a latency, a
// value an app gets wrong).
class ForwardingAccessibility : public Accessibility {
  public:
    explicit ForwardingAccessibility(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}

    bool isProcessTrusted() const override { return inner_->isProcessTrusted(); }
    bool requestTrust() override { return inner_->requestTrust(); }
    AccessibilityElement applicationElement(int32_t pid) const override { return inner_->applicationElement(pid); }
    AccessibilityElement systemWideElement() const override { return inner_->systemWideElement(); }
    std::expected<AccessibilityElement, AccessibilityError> elementAtPosition(const AccessibilityElement& element,
                                                                              Point point) const override {
        return inner_->elementAtPosition(element, point);
    }
    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const override {
        return inner_->copyAttributeValue(element, attribute);
    }
    std::expected<bool, AccessibilityError> isAttributeSettable(const AccessibilityElement& element,
                                                                std::string_view attribute) const override {
        return inner_->isAttributeSettable(element, attribute);
    }
    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override {
        return inner_->setAttributeValue(element, attribute, value);
    }
    std::expected<std::vector<std::string>, AccessibilityError> actionNames(
        const AccessibilityElement& element) const override {
        return inner_->actionNames(element);
    }
    std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                          std::string_view action) override {
        return inner_->performAction(element, action);
    }
    void setMessagingTimeout(const AccessibilityElement& element, std::chrono::milliseconds timeout) override {
        inner_->setMessagingTimeout(element, timeout);
    }
    bool windowLookupAvailable() const override { return inner_->windowLookupAvailable(); }
    std::optional<uint32_t> windowNumber(const AccessibilityElement& element) const override {
        return inner_->windowNumber(element);
    }

  protected:
    const std::shared_ptr<Accessibility>& inner() const { return inner_; }

  private:
    std::shared_ptr<Accessibility> inner_;
};

}  // namespace orvane::test
