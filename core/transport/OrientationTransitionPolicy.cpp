#include "core/transport/OrientationTransitionPolicy.h"

#include <cmath>

namespace orvane {

std::string_view toString(OrientationAxis axis) {
    switch (axis) {
        case OrientationAxis::portrait: return "portrait";
        case OrientationAxis::landscape: return "landscape";
    }
    return "";
}

std::optional<OrientationAxis> orientationAxisFromString(std::string_view rawValue) {
    for (OrientationAxis axis : allOrientationAxes) {
        if (toString(axis) == rawValue) return axis;
    }
    return std::nullopt;
}

double OrientationTransitionPolicy::holdSeconds(bool isWindowsHost) {
    return isWindowsHost ? windowsHostHoldSeconds : macHoldSeconds;
}

double OrientationTransitionPolicy::weakAlertSuppressSeconds(bool isWindowsHost) {
    return isWindowsHost ? windowsWeakAlertSuppressSeconds : macWeakAlertSuppressSeconds;
}

int OrientationTransitionPolicy::transmitDelayMilliseconds(bool isWindowsHost) {
    return isWindowsHost ? rapidFlipCoalesceMilliseconds : 0;
}

bool OrientationTransitionPolicy::isWithinSettledTolerance(ViewportMetrics previous, ViewportMetrics next) {
    return std::abs(previous.width - next.width) <= settledDeltaTolerancePixels &&
           std::abs(previous.height - next.height) <= settledDeltaTolerancePixels;
}

OrientationTransitionPolicy::TransitionKind OrientationTransitionPolicy::classify(
    std::optional<ViewportMetrics> previous, ViewportMetrics next, bool immediateFlip) {
    if (!next.isValid()) return TransitionKind::none;
    if (immediateFlip) return TransitionKind::orientationFlip;
    if (!previous || !previous->isValid()) return TransitionKind::none;
    // Sub-pixel jitter of safe-area insets must not restart a transition.
    if (std::abs(previous->width - next.width) <= ignoreDeltaPixels &&
        std::abs(previous->height - next.height) <= ignoreDeltaPixels) {
        return TransitionKind::none;
    }
    return previous->isLandscape() != next.isLandscape() ? TransitionKind::orientationFlip
                                                         : TransitionKind::continuousResize;
}

OrientationTransitionPolicy::Decision OrientationTransitionPolicy::decide(const DecisionInput& input) {
    const TransitionKind kind = classify(input.previous, input.next, input.immediateFlip);
    Decision decision{.kind = kind, .generation = input.generation};
    if (kind == TransitionKind::none) {
        decision.transmitDelayMilliseconds = resizeDebounceMilliseconds;
        return decision;
    }
    decision.targetAxis = orientationAxis(input.next.width > input.next.height);
    decision.shouldTransmit = shouldTransmit(input.generation, input.latestGeneration);
    if (kind == TransitionKind::continuousResize) {
        decision.transmitDelayMilliseconds = resizeDebounceMilliseconds;
        return decision;
    }
    decision.holdSeconds = holdSeconds(input.isWindowsHost);
    decision.transmitDelayMilliseconds = transmitDelayMilliseconds(input.isWindowsHost);
    decision.requestKeyframe = true;
    decision.suppressWeakAlertSeconds = weakAlertSuppressSeconds(input.isWindowsHost);
    return decision;
}

bool OrientationTransitionPolicy::shouldTransmit(OrientationGeneration generation,
                                                 OrientationGeneration latestGeneration) {
    return generation >= latestGeneration;
}

double OrientationTransitionPolicy::crossfadeAlpha(double elapsedSeconds) {
    const double t = elapsedSeconds / crossfadeSeconds;
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    return t * t * (3 - 2 * t);
}

OrientationTransitionPolicy::NormalizedPoint OrientationTransitionPolicy::rotatedNormalizedPoint(double x, double y,
                                                                                                 OrientationAxis from,
                                                                                                 OrientationAxis to) {
    if (from == to) return {x, y};
    if (from == OrientationAxis::landscape) return {1 - y, x};
    return {y, 1 - x};
}

}  // namespace orvane
