// Loss recovery: resends from the ring under a budget, keyframes through one gate.

#include "host/stream/StreamSender.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds resendWindow = 100ms;
constexpr int localResendBudget = 256;  // datagrams per window
constexpr int wanResendBudget = 48;
constexpr size_t maxLookedUpIndices = 128;
// Spacing of keyframes caused by a NACK that found nothing to resend.
constexpr std::chrono::milliseconds localNackKeyframeSpacing = 350ms;
constexpr std::chrono::milliseconds wanNackKeyframeSpacing = 450ms;
// Spacing of keyframe requests that pass the gate.
constexpr std::chrono::milliseconds localKeyframeGateSpacing = 280ms;
constexpr std::chrono::milliseconds wanKeyframeGateSpacing = 450ms;

}  // namespace

void StreamSender::handleNack(uint32_t frameID, std::span<const uint16_t> missingFragIndices) {
    if (missingFragIndices.empty()) {
        // Frame 0 without indices asks for a keyframe; any other frame
        // without indices asks for nothing.
        if (frameID == 0) requestKeyframe(true);
        return;
    }
    const auto& send = ports_.rawSend;
    const auto link = this->link();
    const auto& target = link->udpTarget;
    if (!target && !send) return;
    const MonotonicTime now = monotonicNow();
    DatagramBatch resend;
    const bool local = isLocalHighBandwidth(link->activePath);
    bool keyframeFallback = false;
    withState([&](State& st) {
        if (now - st.nackResendWindowStart >= resendWindow) {
            st.nackResendWindowStart = now;
            st.nackResendWindowPackets = 0;
        }
        const int budget = (local ? localResendBudget : wanResendBudget) - st.nackResendWindowPackets;
        const auto entry = st.retransmitRing.find(frameID);
        const SealedVideoFrame* frame = entry == st.retransmitRing.end() ? nullptr : entry->second.get();
        bool missing = frame == nullptr;
        for (uint16_t index : missingFragIndices.first(std::min(missingFragIndices.size(), maxLookedUpIndices))) {
            const ByteView datagram = frame ? frame->datagramAt(index) : ByteView{};
            if (datagram.empty()) {
                missing = true;
                continue;
            }
            if (static_cast<int>(resend.datagrams.size()) < budget) resend.datagrams.push_back(datagram);
        }
        if (!resend.empty()) resend.owners.push_back(entry->second);
        st.nackResendWindowPackets += static_cast<int>(resend.datagrams.size());
        const auto spacing = local ? localNackKeyframeSpacing : wanNackKeyframeSpacing;
        if (missing && now - st.lastNackKeyframeTime >= spacing) {
            st.lastNackKeyframeTime = now;
            keyframeFallback = true;
        }
    });
    if (!resend.empty()) (local ? lanPacer_ : wanPacer_).enqueueNack(std::move(resend), target, send);
    if (keyframeFallback) requestKeyframe(!local);
}

void StreamSender::requestKeyframe(bool reencodeNow) {
    const MonotonicTime now = monotonicNow();
    const auto spacing = isLocalHighBandwidth(link()->activePath) ? localKeyframeGateSpacing : wanKeyframeGateSpacing;
    const bool passes = withState([&](State& s) {
        if (now - s.lastWanForcedIDRTime < spacing) return false;
        s.lastWanForcedIDRTime = now;
        return true;
    });
    if (!passes) return;
    const auto& request = reencodeNow ? options_.reencodeLastFrameAsKeyframe : options_.forceKeyframe;
    if (request) request();
}

}  // namespace orvane
