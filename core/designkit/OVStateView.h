#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The state view's decisions and the monogram tile's numbers.

enum class OVStateViewTop { spinner, symbol, nothing };
// The spinner only while busy without a progress; else the symbol if any.
OVStateViewTop stateViewTop(bool isBusy, bool hasProgress, bool hasSystemImage);

// The bar's value: the progress clamped to 0…1; a progress that is not a
// number draws an empty bar.
double stateViewBarValue(double progress);
// The whole percentage: 0 at or below 0, else min(progress, 1) × 100 rounded
// with halves away from zero (0.125 → 13, 0.995 → 100). None for a progress
// that is not a number: the view then shows no figure rather than a wrong one.
std::optional<long long> stateViewPercentage(double progress);
// "42%"; empty for none.
std::string stateViewPercentageText(double progress);

// The initial: the name trimmed of spaces and tabs, its first user-perceived
// character upper-cased ("  éclair" → "É"); empty for a blank name.
std::string monogramInitial(std::string_view name);
inline double monogramFontSize(double size) { return 0.42 * size; }
inline double monogramCornerRadius(double size) { return 0.225 * size; }

}  // namespace orvane
