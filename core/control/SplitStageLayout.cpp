#include "core/control/SplitStageLayout.h"

#include <utility>

#include "core/common/JsonCodingDetail.h"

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

namespace orvane {

constexpr auto SplitStageLayout::fields() {
    return std::tuple{json::field("leftBundleID", &SplitStageLayout::leftBundleID),
                      json::field("rightBundleID", &SplitStageLayout::rightBundleID),
                      json::field("splitRatio", &SplitStageLayout::splitRatio)};
}

}  // namespace orvane

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(SplitStageLayout, FieldTableCoder<SplitStageLayout>)

}  // namespace orvane::json
