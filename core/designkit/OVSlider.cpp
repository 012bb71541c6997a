#include "core/designkit/OVSlider.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr double minimumSpan = 0.0001;
constexpr double rejectMinimumY = 8;  // a vertical move this long …
constexpr double rejectRatio = 1.5;   // … and this much steeper belongs to a scroll
constexpr double dragStartX = 2;
constexpr double tapMaximumMove = 10;
constexpr double edgeMargin = 0.0001;
constexpr double tickInset = 22;

}  // namespace

OVSliderModel::OVSliderModel(Config config, double value) : config_(std::move(config)) { state_.value = value; }

double OVSliderModel::span() const { return std::max(config_.upper - config_.lower, minimumSpan); }

double OVSliderModel::tolerance() const {
    const double width = config_.upper - config_.lower;
    return width >= minimumSpan ? 0.015 * width : 0.0000015;
}

double OVSliderModel::fraction(double value) const {
    const double clamped = std::min(config_.upper, std::max(config_.lower, value));
    return (clamped - config_.lower) / span();
}

double OVSliderModel::thumbTravel(double trackWidth) { return std::max(trackWidth - thumbWidth, 1.0); }

double OVSliderModel::tickCentreX(double tick, double trackWidth) const {
    const double centre = fraction(tick) * thumbTravel(trackWidth) + thumbWidth / 2;
    return std::min(std::max(centre, tickInset), std::max(trackWidth - tickInset, tickInset));
}

bool OVSliderModel::tickHighlighted(double tick) const { return std::abs(tick - state_.value) <= tolerance(); }

OVSliderModel::Effects OVSliderModel::change(const Drag& drag) {
    Effects effects;
    if (state_.isTouchRejected) return effects;
    if (!state_.isDragging) {
        const double tx = std::abs(drag.translationX);
        const double ty = std::abs(drag.translationY);
        if (ty >= rejectMinimumY && ty > rejectRatio * tx) {
            state_.isTouchRejected = true;
            return effects;
        }
        if (!(tx >= dragStartX)) return effects;
        state_.isDragging = true;
        effects.editingCalls.push_back(true);
    }
    applyLocation(drag.locationX, drag.trackWidth, effects);
    return effects;
}

OVSliderModel::Effects OVSliderModel::end(const Drag& drag) {
    Effects effects;
    if (state_.isTouchRejected) {
        state_.isTouchRejected = false;
        return effects;
    }
    if (!state_.isDragging) {
        if (!(std::hypot(drag.translationX, drag.translationY) < tapMaximumMove)) return effects;
        effects.editingCalls.push_back(true);
        applyLocation(drag.locationX, drag.trackWidth, effects);
    }
    reset(effects);
    return effects;
}

OVSliderModel::Effects OVSliderModel::touchEnded() {
    Effects effects;
    if (state_.isDragging) reset(effects);
    state_.isTouchRejected = false;
    return effects;
}

OVSliderModel::Effects OVSliderModel::tapTick(double tick) {
    Effects effects;
    effects.valueWritten = state_.value != tick;
    state_.value = tick;
    effects.editingCalls.push_back(false);
    return effects;
}

OVSliderModel::Effects OVSliderModel::adjust(Adjustment direction) {
    Effects effects;
    const double next = direction == Adjustment::increment ? std::min(config_.upper, state_.value + config_.step)
                                                           : std::max(config_.lower, state_.value - config_.step);
    if (next != state_.value) {
        state_.value = next;
        effects.valueWritten = true;
        effects.editingCalls.push_back(false);
    }
    return effects;
}

void OVSliderModel::reset(Effects& effects) {
    state_.isDragging = false;
    state_.lastSnappedTick.reset();
    state_.didHitLower = false;
    state_.didHitUpper = false;
    effects.editingCalls.push_back(false);
}

std::optional<double> OVSliderModel::nearestTick(double raw) const {
    std::optional<double> best;
    for (const double tick : config_.ticks) {
        // Strictly nearer only, so the earlier of two equal distances stays.
        if (!best || std::abs(tick - raw) < std::abs(*best - raw)) best = tick;
    }
    return best;
}

void OVSliderModel::applyLocation(double locationX, double trackWidth, Effects& effects) {
    double travel = trackWidth - thumbWidth;
    double p = locationX - thumbWidth / 2;
    if (std::isnan(p)) p = 0;
    if (travel >= 1) {
        p = std::clamp(p, 0.0, travel);
    } else {
        travel = 1;
        p = std::clamp(p, 0.0, 1.0);
    }
    const double raw = config_.lower + span() * (p / travel);

    double next = raw;
    const auto tick = nearestTick(raw);
    if (tick && std::abs(*tick - raw) <= tolerance()) {
        next = *tick;
        state_.lastSnappedTick = *tick;
    } else {
        state_.lastSnappedTick.reset();
    }

    // Edge marks, which only the owner's feedback reads.
    if (next <= config_.lower + edgeMargin && !state_.didHitLower) {
        state_.didHitLower = true;
    } else if (next > config_.lower) {
        state_.didHitLower = false;
    }
    if (next >= config_.upper - edgeMargin && !state_.didHitUpper) {
        state_.didHitUpper = true;
    } else if (next < config_.upper) {
        state_.didHitUpper = false;
    }

    if (next != state_.value) {
        state_.value = next;
        effects.valueWritten = true;
    }
}

}  // namespace orvane
