#pragma once

#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// Two applications side by side on one stage, as the host session remembers it.
// No control message carries the record as a whole.
struct SplitStageLayout {
    static constexpr double minSplitRatio = 0.3;
    static constexpr double maxSplitRatio = 0.7;

    std::string leftBundleID;
    std::string rightBundleID;
    double splitRatio = 0.5;  // share of the stage width given to the left application

    SplitStageLayout() = default;
    // Clamps the ratio with clampedSplitRatio. The JSON decoder keeps the decoded
    // ratio as it is.
    SplitStageLayout(std::string leftBundleID, std::string rightBundleID, double splitRatio);

    // Brings a ratio into [0.3, 0.7]; a ratio that is not a number becomes 0.7.
    static double clampedSplitRatio(double ratio);

    // Its JSON form; decoding keeps the ratio as it is, without clamping.
    static constexpr auto fields();

    friend bool operator==(const SplitStageLayout&, const SplitStageLayout&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(SplitStageLayout);
}  // namespace json

}  // namespace orvane
