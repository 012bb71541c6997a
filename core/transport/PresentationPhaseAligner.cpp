#include "core/transport/PresentationPhaseAligner.h"

#include <algorithm>
#include <cmath>

namespace orvane {

PresentationPhaseAligner::PresentationPhaseAligner(double smoothing)
    : smoothing_(std::fmin(std::fmax(smoothing, 0.01), 0.5)) {}

void PresentationPhaseAligner::noteArrival(double atSeconds) {
    const double gapSeconds = atSeconds - previousArrivalTime_;
    if (previousArrivalTime_ > 0 && gapSeconds > 0 && gapSeconds < maxArrivalGapSeconds) {
        const double rateHz = 1 / gapSeconds;
        arrivalRateHz_ = arrivalRateHz_ <= 0 ? rateHz : rateHz * smoothing_ + arrivalRateHz_ * (1 - smoothing_);
    }
    previousArrivalTime_ = atSeconds;
}

void PresentationPhaseAligner::noteSuperseded(int64_t frames) {
    if (frames > 0) supersededFrames_ += static_cast<uint64_t>(frames);
}

int PresentationPhaseAligner::reserveFrames(double refreshHz) const {
    const bool nearRefreshRate = arrivalRateHz_ >= reserveArrivalShareOfRefresh * refreshHz;
    return refreshHz > 0 && arrivalRateHz_ > 0 && nearRefreshRate ? 1 : 0;
}

void PresentationPhaseAligner::reset() { *this = PresentationPhaseAligner(smoothing_); }

}  // namespace orvane
