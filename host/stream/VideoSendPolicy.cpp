#include "host/stream/VideoSendPolicy.h"

#include <algorithm>
#include <cmath>

namespace orvane {

double VideoSendPolicy::fecRatio(const FecInputs& in) {
    double ratio = 0;
    if (in.isLocalHighBandwidth) {
        ratio = in.hasReceivedLanLinkMetrics ? in.lanPFrameFecRatio : 0;
    } else {
        ratio = in.fecRatio;
    }
    return in.isKeyframe ? std::max(ratio, keyframeMinFecRatio) : ratio;
}

VideoSendPolicy::Estimate VideoSendPolicy::estimate(size_t frameBytes, double fecRatio, bool isKeyframe, bool isWAN) {
    const auto payload = static_cast<size_t>(isWAN ? wanEstimatePayloadBytes : lanEstimatePayloadBytes);
    const int n = frameBytes == 0 ? 1 : static_cast<int>((frameBytes + payload - 1) / payload);
    int p = 0;
    if (fecRatio > 0) {
        p = static_cast<int>(std::ceil(n * fecRatio));
        p = std::clamp(p, 1, std::min(n, 255));
    } else {
        p = isKeyframe ? 1 : 0;
    }
    const auto wire = static_cast<long long>(frameBytes) + static_cast<long long>(estimateOverheadBytes) * (n + p) +
                      static_cast<long long>(p) * static_cast<long long>(std::min(frameBytes, payload));
    return {.dataPackets = n, .parityPackets = p, .wireBytes = wire};
}

double VideoSendPolicy::wanRateKbps(int bitrateKbps, double fecRatio, bool isKeyframe, bool isRelay) {
    double rate = bitrateKbps * (1 + std::clamp(fecRatio, 0.0, 0.4));
    rate = isKeyframe ? std::clamp(rate * 1.65, 8000.0, 45000.0) : std::clamp(rate * 1.25, 5000.0, 60000.0);
    return isRelay ? std::min(rate, 12000.0) : rate;
}

double VideoSendPolicy::wanPacerRateLimitBps(double rateKbps) {
    return std::clamp(rateKbps * 1000, 1'200'000.0, 150'000'000.0);
}

double VideoSendPolicy::wanFramePaceRateBps(double rateKbps) { return std::max(rateKbps * 1000, 2'000'000.0); }

}  // namespace orvane
