#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane {

using PreferenceValue = std::variant<bool, int64_t, double, std::string>;

// Other applications' stored preferences, read-only: the value of one key in
// one application's domain ("autohide" of "com.apple.dock"). Every member may
// be called from any thread.
class Preferences {
  public:
    virtual ~Preferences() = default;

    // None when the domain has no such key.
    virtual std::optional<PreferenceValue> copyAppValue(std::string_view key, std::string_view applicationID) const = 0;
};

// A desktop whose applications keep no preferences we can read: every key is
// absent, so each reader takes its default.
class MissingPreferences final : public Preferences {
  public:
    std::optional<PreferenceValue> copyAppValue(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
};

}  // namespace orvane
