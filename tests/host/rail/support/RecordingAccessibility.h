#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ForwardingAccessibility.h"

namespace orvane::test {

// Records which processes were asked anything and which attributes were read.
class RecordingAccessibility final : public ForwardingAccessibility {
  public:
    using ForwardingAccessibility::ForwardingAccessibility;

    std::expected<AccessibilityValue, AccessibilityError> copyAttributeValue(
        const AccessibilityElement& element, std::string_view attribute) const override {
        note(element, attribute);
        return ForwardingAccessibility::copyAttributeValue(element, attribute);
    }
    std::expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                              std::string_view attribute,
                                                              const AccessibilityValue& value) override {
        note(element, attribute);
        return ForwardingAccessibility::setAttributeValue(element, attribute, value);
    }
    std::expected<void, AccessibilityError> performAction(const AccessibilityElement& element,
                                                          std::string_view action) override {
        note(element, action);
        return ForwardingAccessibility::performAction(element, action);
    }
    void setMessagingTimeout(const AccessibilityElement& element, std::chrono::milliseconds timeout) override {
        {
            std::lock_guard guard(mutex_);
            pids_.insert(element.pid);
            timeouts_[element.pid] = timeout;
        }
        ForwardingAccessibility::setMessagingTimeout(element, timeout);
    }

    std::set<int32_t> askedPids() const {
        std::lock_guard guard(mutex_);
        return pids_;
    }
    int reads(const std::string& attribute) const {
        std::lock_guard guard(mutex_);
        auto found = counts_.find(attribute);
        return found == counts_.end() ? 0 : found->second;
    }
    std::optional<std::chrono::milliseconds> lastTimeout(int32_t pid) const {
        std::lock_guard guard(mutex_);
        auto found = timeouts_.find(pid);
        if (found == timeouts_.end()) return std::nullopt;
        return found->second;
    }
    void clear() {
        std::lock_guard guard(mutex_);
        pids_.clear();
        counts_.clear();
        timeouts_.clear();
    }

  private:
    void note(const AccessibilityElement& element, std::string_view name) const {
        std::lock_guard guard(mutex_);
        pids_.insert(element.pid);
        ++counts_[std::string(name)];
    }

    mutable std::mutex mutex_;
    mutable std::set<int32_t> pids_;
    mutable std::map<std::string, int> counts_;
    std::map<int32_t, std::chrono::milliseconds> timeouts_;
};

}  // namespace orvane::test
