#include "core/protocol/SplitStageLayout.h"

#include <utility>

namespace orvane {

SplitStageLayout::SplitStageLayout(std::string leftBundleID, std::string rightBundleID, double splitRatio)
    : leftBundleID(std::move(leftBundleID)),
      rightBundleID(std::move(rightBundleID)),
      splitRatio(clampedSplitRatio(splitRatio)) {}

double SplitStageLayout::clampedSplitRatio(double ratio) {
    // Written so that NaN fails the first test and lands on the upper bound.
    if (!(ratio <= maxSplitRatio)) return maxSplitRatio;
    if (ratio < minSplitRatio) return minSplitRatio;
    return ratio;
}

}  // namespace orvane

namespace orvane::json {

Json JsonCoder<SplitStageLayout>::encode(const SplitStageLayout& layout) {
    return ObjectWriter()
        .field("leftBundleID", layout.leftBundleID)
        .field("rightBundleID", layout.rightBundleID)
        .field("splitRatio", layout.splitRatio)
        .take();
}

Decoded<SplitStageLayout> JsonCoder<SplitStageLayout>::decode(const Json& json) {
    ObjectReader reader(json);
    SplitStageLayout layout;
    layout.leftBundleID = reader.required<std::string>("leftBundleID");
    layout.rightBundleID = reader.required<std::string>("rightBundleID");
    layout.splitRatio = reader.required<double>("splitRatio");
    if (!reader.ok()) return reader.failure();
    return layout;
}

}  // namespace orvane::json
