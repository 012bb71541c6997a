#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/desktop/Preferences.h"

namespace orvane {

// Preferences held in memory, set by the test or the default scene's owner.
class SimulatedPreferences final : public Preferences {
  public:
    std::optional<PreferenceValue> copyAppValue(std::string_view key, std::string_view applicationID) const override;

    // None removes the key.
    void setAppValue(std::string_view key, std::string_view applicationID, std::optional<PreferenceValue> value);

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, PreferenceValue> values_;  // (domain, key)
};

}  // namespace orvane
