#include "core/transport/WeakNetworkAlarmPolicy.h"

namespace orvane {
namespace {

using Input = WeakNetworkAlarmPolicy::Input;
using Evaluation = WeakNetworkAlarmPolicy::Evaluation;

// Wide-area paths: packet loss is what reaches the decoder after the network.
Evaluation evaluateWideArea(const Input& in, bool immediate, bool stalled) {
    const bool gapWithDelayOrLoss = in.maxStallGapMs >= 120 && (in.networkRttMs >= 95 || in.packetLossPct >= 0.5);
    const bool weak = in.hasActiveVideo &&
                      (immediate || stalled || gapWithDelayOrLoss || in.networkRttMs > 120 || in.packetLossPct > 3);
    const bool warn = (in.hasActiveVideo && stalled) || in.networkRttMs > 80 || in.packetLossPct > 2.5;
    return {.isImmediateWeak = immediate, .isWeakNow = weak, .isHudWarn = warn};
}

// Local paths recover most losses by retransmission within a frame, so the
// raw wire loss leads and the effective loss only counts together with a raw
// loss of at least 0.25 %. An isolated stall raises nothing here.
Evaluation evaluateLocal(const Input& in, bool immediate) {
    if (!in.hasActiveVideo) return {};
    const double r90 = in.rttP90Ms > 0 ? in.rttP90Ms : in.networkRttMs;
    const double raw = in.rawWireLossPct;
    const bool rawWithEffective = raw >= 0.25 && in.effectiveLossPct >= 2;
    const bool weak = immediate || raw >= 0.5 || rawWithEffective || (r90 >= 120 && in.networkRttMs >= 70) ||
                      (in.maxStallGapMs >= 120 && in.networkRttMs >= 85);
    const bool warn = immediate || raw >= 1 || (raw >= 0.5 && in.effectiveLossPct >= 1) || rawWithEffective ||
                      (r90 >= 140 && in.networkRttMs >= 90) ||
                      (in.maxStallGapMs >= 120 && (in.networkRttMs >= 85 || raw >= 0.5));
    return {.isImmediateWeak = immediate, .isWeakNow = weak, .isHudWarn = warn};
}

}  // namespace

WeakNetworkAlarmPolicy::Evaluation WeakNetworkAlarmPolicy::evaluate(const Input& input) {
    const bool stalled = input.stallDurationMs >= 500;
    // One long gap that the stall outlasted: a hiccup already over, not a
    // link that keeps stalling.
    const bool isolated =
        input.maxStallGapMs >= 500 && input.maxStallGapMs <= 1200 && input.stallDurationMs > input.maxStallGapMs;
    const double loss = input.isLocalHighBandwidth ? input.rawWireLossPct : input.packetLossPct;
    const bool immediate =
        input.hasActiveVideo &&
        ((stalled && !isolated) || (input.maxStallGapMs >= 250 && (input.networkRttMs >= 60 || loss >= 0.5)));
    return input.isLocalHighBandwidth ? evaluateLocal(input, immediate) : evaluateWideArea(input, immediate, stalled);
}

}  // namespace orvane
