#include "core/designkit/OVStateView.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/common/UnicodeText.h"

namespace orvane {

OVStateViewTop stateViewTop(bool isBusy, bool hasProgress, bool hasSystemImage) {
    if (isBusy && !hasProgress) return OVStateViewTop::spinner;
    return hasSystemImage ? OVStateViewTop::symbol : OVStateViewTop::nothing;
}

double stateViewBarValue(double progress) {
    if (std::isnan(progress)) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

std::optional<long long> stateViewPercentage(double progress) {
    if (std::isnan(progress)) return std::nullopt;
    if (progress <= 0) return 0;
    return std::llround(std::min(progress, 1.0) * 100);
}

std::string stateViewPercentageText(double progress) {
    const auto number = stateViewPercentage(progress);
    return number ? fmt::format("{}%", *number) : std::string();
}

std::string monogramInitial(std::string_view name) {
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = name.find_last_not_of(" \t");
    const std::string_view trimmed = name.substr(first, last - first + 1);
    return unicodeUppercased(unicodeCharacterPrefix(trimmed, 1));
}

}  // namespace orvane
