#pragma once

#include <cstddef>

namespace orvane {

// The sums of the UDP video send path: the parity ratio a frame gets, how
// many datagrams and wire bytes it will take (before it is fragmented, so
// that the pacer can size it without doing the work), and the WAN pacing
// rate. Pure.
struct VideoSendPolicy {
    // Payload per data datagram the estimate assumes.
    static constexpr int wanEstimatePayloadBytes = 1092;
    static constexpr int lanEstimatePayloadBytes = 1152;
    // Headers, tags and parity framing per datagram in the estimate.
    static constexpr int estimateOverheadBytes = 76;
    // A keyframe carries at least this much parity.
    static constexpr double keyframeMinFecRatio = 0.2;

    struct FecInputs {
        bool isLocalHighBandwidth = false;
        bool hasReceivedLanLinkMetrics = false;
        double lanPFrameFecRatio = 0;  // the controller's, for local paths
        double fecRatio = 0;           // the controller's, for other paths
        bool isKeyframe = false;
    };
    [[nodiscard]] static double fecRatio(const FecInputs& inputs);

    struct Estimate {
        int dataPackets = 0;
        int parityPackets = 0;
        long long wireBytes = 0;
        friend bool operator==(const Estimate&, const Estimate&) = default;
    };
    [[nodiscard]] static Estimate estimate(size_t frameBytes, double fecRatio, bool isKeyframe, bool isWAN);

    // The WAN frame's wire rate in kbit/s: bitrate × (1 + parity, at most
    // 0.4), × 1.65 within 8,000 … 45,000 for a keyframe or × 1.25 within
    // 5,000 … 60,000 for a P-frame; on the relay at most 12,000.
    [[nodiscard]] static double wanRateKbps(int bitrateKbps, double fecRatio, bool isKeyframe, bool isRelay);
    // The WAN pacer's rate for retransmissions after a P-frame: within
    // 1.2 … 150 Mbit/s.
    [[nodiscard]] static double wanPacerRateLimitBps(double rateKbps);
    // The frame's own pacing rate: at least 2 Mbit/s.
    [[nodiscard]] static double wanFramePaceRateBps(double rateKbps);
};

}  // namespace orvane
