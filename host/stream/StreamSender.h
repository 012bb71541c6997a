#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/control/NetworkPathKind.h"
#include "core/security/PairingCrypto.h"
#include "core/security/SealSequenceCounter.h"
#include "core/transport/AdaptiveBitrateController.h"
#include "core/transport/MediaFragmenter.h"
#include "core/wire/AudioFramePacket.h"
#include "core/wire/CursorPacket.h"
#include "host/api/USBChannelInterface.h"
#include "host/capture/EncodedVideoFrame.h"
#include "host/stream/MacLanVideoPacer.h"
#include "host/stream/MediaLink.h"
#include "host/stream/SealedVideoFrame.h"
#include "host/stream/SendRateMeter.h"
#include "host/stream/StreamSenderPorts.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The newest position-only cursor datagram waiting for the media queue, with
// the path it was meant for.
struct PendingCursorDatagram {
    Bytes datagram;
    std::shared_ptr<UdpFlow> target{};
    std::function<bool(ByteView)> rawSend{};
};

// A session's media send side: encoded video to the client over USB at once
// or through the LAN or WAN pacer (fragmented, parity-protected and sealed
// when its turn comes, kept in the retransmission ring), loss recovery from
// that ring with a resend budget and one keyframe gate, and audio and cursor
// datagrams on the media queue.
//
// It decides what goes on the wire and when the encoder is asked for a
// keyframe; the encoder itself, the capture and the bitrate decisions are
// others'. It owns its send state (the packet sequences, the frame IDs, the
// ring, the keyframe and resend pacing) under its own lock, and reads the
// session's link from the cell the session publishes: no frame takes the
// session's state lock. The pacers keep their own state.
//
// Every sequence number is sealed under the session key, so none may repeat:
// when a channel's sequence space runs out the session closes ("Media sequence
// space exhausted", keeping the workspace for the grace period) and the
// client reconnects under a fresh key.
//
// Every member may be called from any thread, never with the session's state
// lock held.
class StreamSender : public std::enable_shared_from_this<StreamSender> {
    struct Passkey {};

  public:
    struct Options {
        // The encoder's keyframe controls (the video encoder's
        // reencodeLastFrameAsKeyframe() and forceKeyframe()).
        std::function<void()> reencodeLastFrameAsKeyframe;
        std::function<void()> forceKeyframe;
    };

    // The send state the sender owns. The packet sequences are sealed under
    // the session key, so they use the counter that refuses to wrap.
    struct State {
        SealSequenceCounter videoSeq{};
        uint32_t txVideoFrameID = 0;
        SealSequenceCounter audioSeq{};
        SealSequenceCounter cursorSeq{};
        // frame ID → its sealed datagrams, shared with the pacer that sent them.
        std::map<uint32_t, std::shared_ptr<const SealedVideoFrame>> retransmitRing{};
        std::deque<uint32_t> recentFrameOrder{};
        int maxCachedRetransmitFrames = 64;
        std::optional<PendingCursorDatagram> pendingPositionOnlyCursorDatagram{};
        bool cursorDrainScheduledOnMediaQueue = false;
        // Keyframe, loss-request and log pacing; the clock's origin is long ago.
        MonotonicTime lastNackKeyframeTime{};
        MonotonicTime lastWanForcedIDRTime{};
        MonotonicTime lastWanIdrLogTime{};
        MonotonicTime nackResendWindowStart{};
        int nackResendWindowPackets = 0;
    };

    static constexpr const char* sequenceExhaustedReason = "Media sequence space exhausted";
    // Largest payload a media datagram header can state.
    static constexpr size_t maxPayloadBytes = 65535;
    static constexpr uint8_t sessionEpoch = MediaLink::sessionEpoch;

    static std::shared_ptr<StreamSender> make(StreamSenderPorts ports, Options options);
    StreamSender(Passkey, StreamSenderPorts ports, Options options);

    // --- Video.
    // The encoder's onEncodedFrame: USB at once, else admitted to a pacer.
    void handleEncodedVideoFrame(EncodedVideoFrame frame);
    // What a pacer calls when the frame's turn comes: fragments, seals in
    // place, stores the sealed datagrams in the ring and hands them back.
    DatagramBatch prepareVideoDatagrams(const EncodedVideoFrame& frame, double fecRatio, int bitrateKbps, bool isWAN,
                                        const PairingCrypto& crypto);

    // --- Loss recovery.
    void handleNack(uint32_t frameID, std::span<const uint16_t> missingFragIndices);
    // The session's one keyframe gate.
    void requestKeyframe(bool reencodeNow);

    // --- Audio and cursor.
    void sendAudioPacket(const AudioFramePacket& packet);
    // Seals and sends one audio datagram; true when it went over USB or over
    // UDP on a local high-bandwidth path.
    bool sendAudioDatagram(ByteView plaintext);
    void sendCursorPacket(const CursorPacket& packet);

    // --- Lifecycle.
    // Both pacers' queues and flags, and the ring (before a capture start).
    void resetForCaptureStart();
    void stopPacers();
    // Drops the sealed frames kept for resends (the stream paused, stopped
    // or closed).
    void clearRetransmitRing();

    MacLanVideoPacer& lanVideoPacer() { return lanPacer_; }
    MacLanVideoPacer& wanVideoPacer() { return wanPacer_; }
    std::shared_ptr<AdaptiveBitrateController> abrController() const;
    // The video bytes put on the wire in the last second (datagrams as the
    // pacers take them, frames on USB), in kbps. Any thread.
    int64_t sentKbps() const;
    void setAbrController(std::shared_ptr<AdaptiveBitrateController> controller);

    // Runs `function(state)` under the sender's lock (tests, benchmarks).
    template <class F>
    decltype(auto) withState(F&& function) {
        std::lock_guard guard(stateMutex_);
        return std::forward<F>(function)(state_);
    }

  private:
    struct VideoRoute;
    // The sender and its session, held by work queued for later; empty once
    // either is gone, so that no queued step runs on a session that ended.
    struct Held {
        std::shared_ptr<StreamSender> self;
        std::shared_ptr<const void> session;
        explicit operator bool() const { return self && session; }
        StreamSender* operator->() const { return self.get(); }
    };
    using WeakSelf = std::pair<std::weak_ptr<StreamSender>, std::weak_ptr<const void>>;
    WeakSelf weakSelf() { return {weak_from_this(), ports_.session}; }
    static Held hold(const WeakSelf& weak) { return {weak.first.lock(), weak.second.lock()}; }

    std::shared_ptr<const MediaLink> link() const { return ports_.link->read(); }
    MonotonicTime monotonicNow() const { return ports_.runtime.clock().monotonicNow(); }
    void sendVideoFrameOverUSB(const EncodedVideoFrame& frame, const PairingCrypto& crypto,
                               const std::shared_ptr<USBChannelInterface>& channel);
    void enqueueVideoFrameForPacing(std::shared_ptr<const EncodedVideoFrame> frame, const VideoRoute& route);
    void storeRetransmitDatagrams(uint32_t frameID, std::shared_ptr<const SealedVideoFrame> sealed);
    void logWanKeyframe(uint32_t frameID, const EncodedVideoFrame& frame, size_t datagrams, double fecRatio,
                        int bitrateKbps);
    // Closes the session because a sealed channel ran out of sequences.
    void closeForExhaustedSequences();
    // Seals `plaintext` into a new media datagram on `channel`; nothing when
    // sealing fails or the payload would not fit its header.
    std::optional<Bytes> sealMediaDatagram(ByteView plaintext, PacketChannel channel, uint32_t sequence,
                                           const PairingCrypto& crypto) const;
    // One media datagram on the media queue, if the session still streams.
    void sendOnMediaQueue(Bytes datagram, std::shared_ptr<UdpFlow> target, MacLanVideoPacer::RawSend send);
    void drainPendingCursorDatagram();
    bool isStreamingAndOpen() const { return link()->isSending(); }

    const StreamSenderPorts ports_;
    const Options options_;
    const MediaFragmenter fragmenter_;
    const MediaFragmenter wanFragmenter_;
    MacLanVideoPacer lanPacer_;
    MacLanVideoPacer wanPacer_;
    mutable std::mutex abrMutex_;
    std::shared_ptr<AdaptiveBitrateController> abr_;
    std::mutex stateMutex_;
    State state_;
    mutable std::mutex meterMutex_;
    SendRateMeter sentRate_;  // guarded by meterMutex_
};

}  // namespace orvane
