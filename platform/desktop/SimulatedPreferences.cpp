#include "platform/desktop/SimulatedPreferences.h"

namespace orvane {

std::optional<PreferenceValue> SimulatedPreferences::copyAppValue(std::string_view key,
                                                                  std::string_view applicationID) const {
    std::lock_guard guard(mutex_);
    auto found = values_.find({std::string(applicationID), std::string(key)});
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void SimulatedPreferences::setAppValue(std::string_view key, std::string_view applicationID,
                                       std::optional<PreferenceValue> value) {
    std::lock_guard guard(mutex_);
    std::pair<std::string, std::string> where{std::string(applicationID), std::string(key)};
    if (value) {
        values_.insert_or_assign(std::move(where), std::move(*value));
    } else {
        values_.erase(where);
    }
}

}  // namespace orvane
