// Encoded video to the wire: USB at once, UDP through a pacer.

#include <fmt/format.h>

#include <cmath>

#include "core/transport/LanVideoPacerPolicy.h"
#include "core/wire/OrvaneWire.h"
#include "core/wire/USBStreamFraming.h"
#include "core/wire/USBVideoFrameHeader.h"
#include "host/stream/StreamSender.h"
#include "host/stream/VideoSendPolicy.h"

namespace orvane {

namespace {

// At most one "[IDR]" line this often.
constexpr std::chrono::milliseconds wanIdrLogSpacing{1500};
// The estimate and the pacers count at least this frame rate.
constexpr int minPacedFps = 30;

}  // namespace

// What dispatch read of the link for one frame.
struct StreamSender::VideoRoute {
    bool isWAN = false;
    double fecRatio = 0;
    int bitrateKbps = 0;
    int fps = 0;
    std::shared_ptr<UdpFlow> target;
    MacLanVideoPacer::RawSend rawSend;
    std::shared_ptr<const PairingCrypto> crypto;
};

std::shared_ptr<StreamSender> StreamSender::make(StreamSenderPorts ports, Options options) {
    auto sender = std::make_shared<StreamSender>(Passkey{}, std::move(ports), std::move(options));
    // A pacer asks for its recovery keyframe right after admitting a frame,
    // on the encoder's output thread: the encoder is asked from the video
    // send queue instead, never from inside its own output.
    auto weak = sender->weakSelf();
    sender->wanPacer_.setOnRequestRecoveryIDR([weak, queue = sender->ports_.videoSendQueue] {
        queue->async([weak] {
            if (auto self = hold(weak)) self->requestKeyframe(true);
        });
    });
    sender->lanPacer_.setOnRequestRecoveryIDR(
        [queue = sender->ports_.videoSendQueue, reencode = sender->options_.reencodeLastFrameAsKeyframe] {
            if (reencode) queue->async(reencode);
        });
    return sender;
}

StreamSender::StreamSender(Passkey, StreamSenderPorts ports, Options options)
    : ports_(std::move(ports)),
      options_(std::move(options)),
      fragmenter_(OrvaneWire::maxUDPPayloadBytes),
      wanFragmenter_(OrvaneWire::wanUDPPayloadBytes),
      lanPacer_(ports_.runtime, VideoPacerParams::lan()),
      wanPacer_(ports_.runtime, VideoPacerParams::wan()),
      abr_(std::make_shared<AdaptiveBitrateController>(2000, 500000, 35000, false)) {}

std::shared_ptr<AdaptiveBitrateController> StreamSender::abrController() const {
    std::lock_guard guard(abrMutex_);
    return abr_;
}

void StreamSender::setAbrController(std::shared_ptr<AdaptiveBitrateController> controller) {
    std::lock_guard guard(abrMutex_);
    abr_ = std::move(controller);
}

void StreamSender::closeForExhaustedSequences() {
    if (ports_.close) ports_.close(sequenceExhaustedReason);
}

void StreamSender::handleEncodedVideoFrame(EncodedVideoFrame frame) {
    const auto abr = abrController();
    const auto& usb = ports_.usbChannel;
    const auto link = this->link();
    if (!link->isSending() || !link->crypto) return;
    const bool local = isLocalHighBandwidth(link->activePath);
    const double fec = VideoSendPolicy::fecRatio({.isLocalHighBandwidth = local,
                                                  .hasReceivedLanLinkMetrics = link->hasReceivedLanLinkMetrics,
                                                  .lanPFrameFecRatio = abr->currentLanPFrameFecRatio(),
                                                  .fecRatio = abr->currentFecRatio(),
                                                  .isKeyframe = frame.isKeyframe});
    VideoRoute route{.isWAN = !local,
                     .fecRatio = fec,
                     .bitrateKbps = abr->currentBitrateKbps(),
                     .fps = static_cast<int>(link->fps),
                     .target = link->udpTarget,
                     .rawSend = ports_.rawSend,
                     .crypto = link->crypto};
    auto shared = std::make_shared<const EncodedVideoFrame>(std::move(frame));
    auto weak = weakSelf();
    if (usb) {
        ports_.videoSendQueue->async([weak, shared, crypto = route.crypto, usb] {
            if (auto self = hold(weak)) self->sendVideoFrameOverUSB(*shared, *crypto, usb);
        });
        return;
    }
    if (!route.target && !route.rawSend) return;
    // The pacer takes the frame on this thread: admission is a short lock,
    // and the fragmenting and sealing wait for the frame's turn on the
    // pacer's own thread.
    enqueueVideoFrameForPacing(std::move(shared), route);
}

void StreamSender::sendVideoFrameOverUSB(const EncodedVideoFrame& frame, const PairingCrypto& crypto,
                                         const std::shared_ptr<USBChannelInterface>& channel) {
    if (!isStreamingAndOpen()) return;
    bool exhausted = false;
    const auto numbers = withState([&](State& s) -> std::optional<std::pair<uint32_t, uint32_t>> {
        const auto sequence = s.videoSeq.next();
        if (!sequence) {
            exhausted = true;
            return std::nullopt;
        }
        return std::pair{*sequence, ++s.txVideoFrameID};
    });
    if (exhausted) return closeForExhaustedSequences();
    if (!numbers) return;
    const auto [sequence, frameID] = *numbers;
    Bytes envelope;
    envelope.reserve(frame.annexBData.size() + 32);
    USBVideoFrameHeader::make(frameID, static_cast<uint8_t>(frame.codec), frame.isKeyframe, frame.hasParameterSets,
                              frame.colorSpace, sessionEpoch, sequence, frame.timestampUs)
        .write(envelope);
    if (!crypto.sealAppending(frame.annexBData, PacketChannel::video, sequence, sessionEpoch, true, envelope)) {
        return;
    }
    const size_t bytes = envelope.size();
    channel->sendRaw(USBStreamFraming::encode(USBFrameType::videoFrame, envelope));
    std::lock_guard guard(meterMutex_);
    sentRate_.add(bytes, monotonicNow());
}

int64_t StreamSender::sentKbps() const {
    std::lock_guard guard(meterMutex_);
    return sentRate_.kbps(monotonicNow());
}

void StreamSender::enqueueVideoFrameForPacing(std::shared_ptr<const EncodedVideoFrame> frame, const VideoRoute& route) {
    MacLanVideoPacer& pacer = route.isWAN ? wanPacer_ : lanPacer_;
    if (!frame->isKeyframe && pacer.dropsPFramesUntilKeyframe()) return;
    const auto estimate =
        VideoSendPolicy::estimate(frame->annexBData.size(), route.fecRatio, frame->isKeyframe, route.isWAN);
    const int fps = std::max(route.fps, minPacedFps);
    auto weak = weakSelf();
    MacLanVideoPacer::FrameItem item{
        .prepareForWire =
            [weak, frame, fec = route.fecRatio, bitrate = route.bitrateKbps, isWAN = route.isWAN,
             crypto = route.crypto] {
                auto self = hold(weak);
                return self ? self->prepareVideoDatagrams(*frame, fec, bitrate, isWAN, *crypto) : DatagramBatch{};
            },
        .estimatedWireBytes = estimate.wireBytes,
        .isKeyframe = frame->isKeyframe,
        .fps = fps,
        .framePeriodMs = 1000.0 / fps,
        .targetUDP = route.target,
        .rawSend = route.rawSend};
    const auto link = this->link();
    if (!link->isSending()) return;
    double rateKbps = 0;
    if (route.isWAN) {
        rateKbps = VideoSendPolicy::wanRateKbps(route.bitrateKbps, route.fecRatio, frame->isKeyframe,
                                                link->activePath == NetworkPathKind::encryptedRelay);
        if (!frame->isKeyframe) pacer.setRateLimitBps(VideoSendPolicy::wanPacerRateLimitBps(rateKbps));
        item.paceRateBps = VideoSendPolicy::wanFramePaceRateBps(rateKbps);
    } else {
        rateKbps = pacer.rateLimitBps() / 1000;
    }
    if (estimate.wireBytes <= 0) return;
    item.estimatedDurationMs = LanVideoPacerPolicy::estimatedFrameDurationMs(
        static_cast<int>(estimate.wireBytes), estimate.dataPackets + estimate.parityPackets, frame->isKeyframe, fps,
        rateKbps);
    (void)pacer.admitFrame(std::move(item));
}

DatagramBatch StreamSender::prepareVideoDatagrams(const EncodedVideoFrame& frame, double fecRatio, int bitrateKbps,
                                                  bool isWAN, const PairingCrypto& crypto) {
    const MediaFragmenter& fragmenter = isWAN ? wanFragmenter_ : fragmenter_;
    if (frame.annexBData.empty()) return {};
    const auto shard = static_cast<size_t>(fragmenter.maxShardDataBytes());
    const auto dataCount = static_cast<int>((frame.annexBData.size() + shard - 1) / shard);
    if (dataCount > MediaFragmenter::maxDataFragments) return {};
    const int packetCount = dataCount + MediaFragmenter::parityFragmentCount(dataCount, fecRatio, frame.isKeyframe);
    if (!isStreamingAndOpen()) return {};
    // The frame's sequences are taken in one block, so the counter's lock is
    // taken once per frame and a frame is never cut short by exhaustion.
    bool exhausted = false;
    const auto numbers = withState([&](State& s) -> std::optional<std::pair<uint32_t, uint32_t>> {
        const auto first = s.videoSeq.nextBlock(static_cast<uint32_t>(packetCount));
        if (!first) {
            exhausted = true;
            return std::nullopt;
        }
        return std::pair{*first, ++s.txVideoFrameID};
    });
    if (exhausted) closeForExhaustedSequences();
    if (!numbers) return {};
    uint32_t nextSequence = numbers->first;
    const uint32_t frameID = numbers->second;
    auto laid = fragmenter.layVideoFrame(frame.annexBData,
                                         {.frameID = frameID,
                                          .timestampUs = frame.timestampUs,
                                          .codec = frame.codec,
                                          .isKeyframe = frame.isKeyframe,
                                          .hasParameterSets = frame.hasParameterSets,
                                          .colorSpace = frame.colorSpace,
                                          .fecRatio = fecRatio,
                                          .epoch = sessionEpoch},
                                         [&nextSequence] { return nextSequence++; });
    if (!laid) return {};
    // Sealed where they were laid out; the frame's packet k is its fragment k.
    const size_t count = laid->packets.size();
    DatagramBatch batch;
    batch.datagrams.reserve(count);
    auto sealed = std::make_shared<SealedVideoFrame>();
    sealed->datagramOfIndex.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const auto datagram = sealFramePacket(*laid, k, crypto, true);
        if (!datagram) continue;
        sealed->datagramOfIndex[k] = *datagram;
        batch.datagrams.push_back(*datagram);
    }
    if (batch.datagrams.empty()) return {};
    // The views stay valid: moving a vector keeps its storage.
    sealed->buffer = std::move(laid->buffer);
    storeRetransmitDatagrams(frameID, sealed);
    batch.owners.push_back(std::move(sealed));
    if (isWAN && frame.isKeyframe) logWanKeyframe(frameID, frame, batch.datagrams.size(), fecRatio, bitrateKbps);
    // A pacer prepares a frame as it sends it: these bytes go on the wire now.
    size_t bytes = 0;
    for (const auto& datagram : batch.datagrams) bytes += datagram.size();
    {
        std::lock_guard guard(meterMutex_);
        sentRate_.add(bytes, monotonicNow());
    }
    return batch;
}

void StreamSender::storeRetransmitDatagrams(uint32_t frameID, std::shared_ptr<const SealedVideoFrame> sealed) {
    if (link()->isClosed) return;
    // Evicted frames are released after the lock, so no buffer is freed under it.
    std::vector<std::shared_ptr<const SealedVideoFrame>> evicted;
    withState([&](State& st) {
        auto [entry, inserted] = st.retransmitRing.try_emplace(frameID);
        if (inserted) st.recentFrameOrder.push_back(frameID);
        entry->second = std::move(sealed);
        while (st.recentFrameOrder.size() > static_cast<size_t>(st.maxCachedRetransmitFrames)) {
            const auto oldest = st.retransmitRing.find(st.recentFrameOrder.front());
            if (oldest != st.retransmitRing.end()) {
                evicted.push_back(std::move(oldest->second));
                st.retransmitRing.erase(oldest);
            }
            st.recentFrameOrder.pop_front();
        }
    });
}

void StreamSender::logWanKeyframe(uint32_t frameID, const EncodedVideoFrame& frame, size_t datagrams, double fecRatio,
                                  int bitrateKbps) {
    const MonotonicTime now = monotonicNow();
    const bool due = withState([&](State& s) {
        if (now - s.lastWanIdrLogTime < wanIdrLogSpacing) return false;
        s.lastWanIdrLogTime = now;
        return true;
    });
    if (!due || !ports_.log) return;
    ports_.log(fmt::format("[IDR] frame#{} size={:.0f}KB ({} pkts, fec={}%, br={:.1f}Mbps)", frameID,
                           static_cast<double>(frame.annexBData.size()) / 1024, datagrams,
                           static_cast<long long>(std::round(fecRatio * 100)), bitrateKbps / 1000.0));
}

void StreamSender::resetForCaptureStart() {
    lanPacer_.reset();
    wanPacer_.reset();
    clearRetransmitRing();
}

void StreamSender::clearRetransmitRing() {
    std::vector<std::shared_ptr<const SealedVideoFrame>> released;
    withState([&](State& s) {
        for (auto& [id, frame] : s.retransmitRing) released.push_back(std::move(frame));
        s.retransmitRing.clear();
        s.recentFrameOrder.clear();
    });
}

void StreamSender::stopPacers() {
    lanPacer_.stop();
    wanPacer_.stop();
}

}  // namespace orvane
