#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/control/NetworkPathKind.h"
#include "core/security/PairingCrypto.h"
#include "core/transport/AdaptiveBitrateController.h"
#include "core/transport/MediaFragmenter.h"
#include "core/wire/AudioFramePacket.h"
#include "core/wire/CursorPacket.h"
#include "host/capture/EncodedVideoFrame.h"
#include "host/session/MacLanVideoPacer.h"
#include "host/session/SessionCore.h"

namespace orvane {

// A session's media send side: encoded video to the client over USB at once
// or through the LAN or WAN pacer (fragmented, parity-protected and sealed
// when its turn comes, kept in the retransmission ring), loss recovery from
// that ring with a resend budget and one keyframe gate, and audio and cursor
// datagrams on the media queue.
//
// It decides what goes on the wire and when the encoder is asked for a
// keyframe; the encoder itself, the capture and the bitrate decisions are
// others'. State lives in the session's state (videoSeq, the ring, the
// keyframe times…) under its lock; the pacers keep their own.
//
// Every sequence number is sealed under the session key, so none may repeat:
// when a channel's sequence space runs out the session closes ("Media sequence
// space exhausted", keeping the workspace for the grace period) and the
// client reconnects under a fresh key.
//
// Every member may be called from any thread, never with the state lock held.
class StreamSender : public std::enable_shared_from_this<StreamSender> {
    struct Passkey {};

  public:
    struct Options {
        // The encoder's keyframe controls (the video encoder's
        // reencodeLastFrameAsKeyframe() and forceKeyframe()).
        std::function<void()> reencodeLastFrameAsKeyframe;
        std::function<void()> forceKeyframe;
    };

    static constexpr const char* sequenceExhaustedReason = "Media sequence space exhausted";
    // Largest payload a media datagram header can state.
    static constexpr size_t maxPayloadBytes = 65535;

    static std::shared_ptr<StreamSender> make(SessionCore& core, Options options);
    StreamSender(Passkey, SessionCore& core, Options options);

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

    MacLanVideoPacer& lanVideoPacer() { return lanPacer_; }
    MacLanVideoPacer& wanVideoPacer() { return wanPacer_; }
    std::shared_ptr<AdaptiveBitrateController> abrController() const;
    void setAbrController(std::shared_ptr<AdaptiveBitrateController> controller);

  private:
    struct VideoRoute;
    // The sender and its session, held by work queued for later; empty once
    // either is gone, so that no queued step runs on a session that ended.
    struct Held {
        std::shared_ptr<StreamSender> self;
        std::shared_ptr<SessionCore> core;
        explicit operator bool() const { return self && core; }
        StreamSender* operator->() const { return self.get(); }
    };
    using WeakSelf = std::pair<std::weak_ptr<StreamSender>, std::weak_ptr<SessionCore>>;
    WeakSelf weakSelf() { return {weak_from_this(), weakCore_}; }
    static Held hold(const WeakSelf& weak) { return {weak.first.lock(), weak.second.lock()}; }

    void sendVideoFrameOverUSB(const EncodedVideoFrame& frame, const PairingCrypto& crypto,
                               const std::shared_ptr<USBChannelInterface>& channel);
    void enqueueVideoFrameForPacing(std::shared_ptr<const EncodedVideoFrame> frame, const VideoRoute& route);
    void storeRetransmitDatagrams(uint32_t frameID, std::shared_ptr<const SealedVideoFrame> sealed);
    void logWanKeyframe(uint32_t frameID, const EncodedVideoFrame& frame, size_t datagrams, double fecRatio,
                        int bitrateKbps);
    // Closes the session because a sealed channel ran out of sequences.
    void closeForExhaustedSequences();
    // One immutable copy of the session's crypto that every queued frame and
    // both pacer threads share; made again only if the key changed.
    std::shared_ptr<const PairingCrypto> sharedCryptoLocked(const PairingCrypto& sessionCrypto);
    // The UDP target of media datagrams: the media connection, else the fallback.
    static std::shared_ptr<UdpFlow> udpTarget(const SessionState& state);
    MacLanVideoPacer::RawSend rawSend() const;
    std::shared_ptr<USBChannelInterface> usbChannel() const;
    // Seals `plaintext` into a new media datagram on `channel`; nothing when
    // sealing fails or the payload would not fit its header.
    std::optional<Bytes> sealMediaDatagram(ByteView plaintext, PacketChannel channel, uint32_t sequence,
                                           const PairingCrypto& crypto) const;
    // One media datagram on the media queue, if the session still streams.
    void sendOnMediaQueue(Bytes datagram, std::shared_ptr<UdpFlow> target, MacLanVideoPacer::RawSend send);
    void drainPendingCursorDatagram();
    bool isStreamingAndOpen() const;

    SessionCore& core_;
    const std::weak_ptr<SessionCore> weakCore_;
    const Options options_;
    const MediaFragmenter fragmenter_;
    const MediaFragmenter wanFragmenter_;
    MacLanVideoPacer lanPacer_;
    MacLanVideoPacer wanPacer_;
    mutable std::mutex abrMutex_;
    std::shared_ptr<AdaptiveBitrateController> abr_;
    std::shared_ptr<const PairingCrypto> sharedCrypto_;  // guarded by the session's state lock
};

}  // namespace orvane
