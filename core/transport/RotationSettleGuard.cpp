#include "core/transport/RotationSettleGuard.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace orvane {
namespace {

// The band shares and the alive share in whole percent, so that band sizes are
// exact: in doubles 0.55 × 100 is 55.000000000000007, whose ceiling would make
// a 100-row top band 56 rows.
constexpr uint64_t topBandPercent = 55;
constexpr uint64_t bottomBandPercent = 33;
constexpr uint64_t bandAlivePercent = 30;
static_assert(topBandPercent / 100.0 == RotationSettleGuard::topBandFraction);
static_assert(bottomBandPercent / 100.0 == RotationSettleGuard::bottomBandFraction);
static_assert(bandAlivePercent / 100.0 == RotationSettleGuard::bandAliveThreshold);

double unitClamped(double fraction) { return std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0); }

// max(⌈percent × n / 100⌉, 1) without overflow for any n.
size_t bandRows(size_t n, uint64_t percent) {
    const uint64_t rows = n / 100 * percent + (n % 100 * percent + 99) / 100;
    return std::max<size_t>(rows, 1);
}

bool isBlackRow(const RotationLumaRow& row) { return row.blackFraction() >= RotationSettleGuard::rowBlackThreshold; }

bool isAllBlack(std::span<const RotationLumaRow> band) { return std::all_of(band.begin(), band.end(), isBlackRow); }

bool isAlive(std::span<const RotationLumaRow> band) {
    const auto living = static_cast<uint64_t>(std::count_if(band.begin(), band.end(), std::not_fn(isBlackRow)));
    return living * 100 >= band.size() * bandAlivePercent;
}

}  // namespace

RotationLumaRow::RotationLumaRow(double blackFraction, double whiteFraction)
    : blackFraction_(unitClamped(blackFraction)), whiteFraction_(unitClamped(whiteFraction)) {}

RotationLumaRow::RotationLumaRow(int64_t blackSamples, int64_t whiteSamples, int64_t totalSamples)
    : RotationLumaRow(static_cast<double>(blackSamples) / static_cast<double>(std::max<int64_t>(totalSamples, 1)),
                      static_cast<double>(whiteSamples) / static_cast<double>(std::max<int64_t>(totalSamples, 1))) {}

RotationFrameVerdict RotationSettleGuard::classify(std::span<const RotationLumaRow> rows) {
    if (rows.empty()) return RotationFrameVerdict::content();
    double blackSum = 0;
    double whiteSum = 0;
    for (const RotationLumaRow& row : rows) {
        blackSum += row.blackFraction();
        whiteSum += row.whiteFraction();
    }
    const auto n = static_cast<double>(rows.size());
    const double meanBlack = blackSum / n;
    if (whiteSum / n >= overallWhiteThreshold) return RotationFrameVerdict::whiteFlash();
    if (meanBlack >= overallBlackThreshold) return RotationFrameVerdict::solidBlack();

    const auto top = rows.first(std::min(bandRows(rows.size(), topBandPercent), rows.size()));
    const auto bottom = rows.last(std::min(bandRows(rows.size(), bottomBandPercent), rows.size()));
    // A host that rebuilds its display fills the new area from one edge; half
    // the picture black with life under it is that, not a dark scene.
    if (isAllBlack(top) && (meanBlack >= nearSolidBlackThreshold || (isAlive(bottom) && meanBlack >= 0.5))) {
        return RotationFrameVerdict::partialBlack(true);
    }
    if (isAllBlack(bottom) && isAlive(top) && meanBlack >= 0.5) return RotationFrameVerdict::partialBlack(false);
    return RotationFrameVerdict::content();
}

bool RotationSettleGuard::shouldHold(RotationFrameVerdict verdict, double secondsSinceRotationConfig) {
    return verdict.isUnsettled() && secondsSinceRotationConfig >= 0 &&
           secondsSinceRotationConfig <= postRotationSettleWindowSeconds;
}

}  // namespace orvane
