#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "core/common/SerialDistance.h"
#include "core/security/PairingCrypto.h"
#include "core/transport/DatagramCodec.h"
#include "core/transport/FragmentedPacket.h"
#include "core/transport/MediaFragmenter.h"
#include "core/transport/MediaReassembler.h"
#include "core/transport/MediaReassemblerParams.h"
#include "core/transport/NACKRequest.h"
#include "core/wire/PacketHeader.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/MediaReassemblyScript.h"
#include "platform/runtime/VirtualClock.h"

// The client's video receive path, fed by a small sender: the script (see
// MediaReassemblyScript.h) makes real frames with the host's fragmenter,
// optionally sealed and opened again by the datagram codecs, loses, reorders and resends their
// packets, and mixes in hostile and bit-flipped datagrams. What must hold:
//  - the frame table never holds more than its capacity or its byte budget,
//    the skipped-frame list never more than 512 IDs;
//  - one call releases frames oldest first;
//  - a released frame whose ID no hostile or changed datagram named is byte
//    for byte the frame the sender made under that ID;
//  - whatever loss request parses, parses again from its own bytes;
//  - the window's counters count the frames released and agree with each
//    other, and its rates lie in [0, 1] (or are -1).
namespace {

using namespace orvane;
using orvane::fuzzing::FuzzInput;
namespace script = orvane::fuzzing::reassembly_script;

const PairingCrypto& sessionCrypto() {
    static const PairingCrypto crypto =
        *PairingCrypto::make("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", Bytes(32, 7));
    return crypto;
}

const DatagramCodec& hostCodec() {
    static const DatagramCodec codec(sessionCrypto(), DatagramCodec::Side::host);
    return codec;
}

const DatagramCodec& clientCodec() {
    static const DatagramCodec codec(sessionCrypto(), DatagramCodec::Side::client);
    return codec;
}

MediaReassemblerParams paramsFrom(uint8_t settings) {
    MediaReassemblerParams params;
    if (const size_t choice = settings >> 6; choice != 0) params.byteBudget = script::budgetBytes[choice];
    return params;
}

struct SentFrame {
    ReassembledVideoFrame frame;
    std::vector<FragmentedPacket> packets;
};

class Receiver {
  public:
    explicit Receiver(uint8_t settings)
        : capacity_(((settings >> 1) & 31) == 0 ? script::defaultCapacity : (settings >> 1) & 31),
          params_(paramsFrom(settings)),
          reassembler_(clock_, capacity_, params_),
          wide_(settings & 1) {
        reassembler_.setWANMode(wide_);
        reassembler_.setOnKeyframeDropped([](uint32_t) {});
    }

    void step(FuzzInput& ops) {
        switch (static_cast<script::Op>(ops.byte() % script::opByte(script::Op::count))) {
            case script::Op::frame:
                // The script ends at the frame past either cap.
                if (++framesSent_ > script::maxFramesPerInput || packetsSent_ >= script::maxPacketsPerInput) {
                    (void)ops.rest();
                    break;
                }
                sendFrame(ops);
                break;
            case script::Op::hostile: hostile(ops.bytes(ops.byte())); break;
            case script::Op::mutate: mutate(ops); break;
            case script::Op::tick: tick(ops); break;
            case script::Op::resend: resend(); break;
            case script::Op::hints: reassembler_.updateWANLinkHints(ops.byte(), ops.byte()); break;
            case script::Op::count: break;
        }
        const auto state = reassembler_.debugState();
        if (state.frameIDs.size() > size_t(capacity_)) __builtin_trap();
        if (state.heldBytes > params_.byteBudget) __builtin_trap();
        if (state.pendingMissingFrames.size() > params_.maxPendingMissingFrames) __builtin_trap();
    }

    void finish() {
        check(reassembler_.flushAgedHeldFrames());
        drainStats();
    }

  private:
    void sendFrame(FuzzInput& ops) {
        const uint8_t flags = ops.byte();
        const uint8_t idStep = ops.byte();
        const size_t size = 1 + ops.u16() % script::maxFrameBytes;
        const uint8_t shard = ops.byte();
        const double parityRatio = ops.byte() / 255.0;
        const uint8_t lossStride = ops.byte();
        const uint8_t lossPhase = ops.byte();
        const uint16_t keep = ops.u16();

        if (flags & script::FrameFlag::newEpoch) ++epoch_;
        nextFrameID_ = (flags & script::FrameFlag::restart) ? 1 + idStep % 32 : nextFrameID_ + idStep;
        const uint32_t frameID = nextFrameID_++;
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(frameID * 131 + i * 7 + (i >> 8));
        const bool keyframe = flags & script::FrameFlag::keyframe;
        const bool parameterSets = flags & script::FrameFlag::parameterSets;
        const auto codec = static_cast<VideoCodecType>(1 + frameID % 4);
        const uint32_t timestampUs = nowUs();
        auto packets = MediaFragmenter(shard == 0 ? 0 : 78 + 4 * shard)
                           .fragmentVideoFrame(data,
                                               {.frameID = frameID,
                                                .timestampUs = timestampUs,
                                                .codec = codec,
                                                .isKeyframe = keyframe,
                                                .hasParameterSets = parameterSets,
                                                .colorSpace = 2,
                                                .fecRatio = parityRatio,
                                                .epoch = epoch_},
                                               [this] { return nextSequence_++; });
        if (!packets) __builtin_trap();  // never empty, never too many fragments

        const SentFrame& sent = remember(frameID, SentFrame{.frame = {.frameID = frameID,
                                                                      .timestampUs = timestampUs,
                                                                      .codec = codec,
                                                                      .isKeyframe = keyframe,
                                                                      .hasParameterSets = parameterSets,
                                                                      .colorSpace = 2,
                                                                      .data = std::move(data),
                                                                      .recoveredViaFEC = false},
                                                            .packets = std::move(*packets)});
        lastFrameID_ = frameID;

        std::vector<const FragmentedPacket*> order;
        for (size_t i = 0; i < sent.packets.size(); ++i) {
            const bool parity = sent.packets[i].header.channel == PacketChannel::fec;
            if (!parity && lossStride != 0 && i % lossStride == lossPhase % lossStride) continue;
            order.push_back(&sent.packets[i]);
        }
        if (flags & script::FrameFlag::parityFirst) {
            std::stable_partition(order.begin(), order.end(),
                                  [](const auto* p) { return p->header.channel == PacketChannel::fec; });
        }
        if (flags & script::FrameFlag::reversed) std::reverse(order.begin(), order.end());
        if (keep != 0 && keep < order.size()) order.resize(keep);
        order.resize(std::min(order.size(), script::maxPacketsPerInput - packetsSent_));
        packetsSent_ += order.size();
        for (const FragmentedPacket* packet : order) deliver(*packet, flags & script::FrameFlag::sealed);
    }

    // The host keeps the frame for resends. An ID sent twice (a restarted
    // numbering) no longer says which frame is meant.
    const SentFrame& remember(uint32_t frameID, SentFrame sent) {
        if (!generated_.insert(frameID).second) tainted_.insert(frameID);
        history_.push_back(frameID);
        if (history_.size() > script::historyFrames) {
            if (history_.front() != frameID) sent_.erase(history_.front());
            history_.pop_front();
        }
        return sent_.insert_or_assign(frameID, std::move(sent)).first->second;
    }

    // Sealed packets go through the host's codec and the client's.
    void deliver(const FragmentedPacket& packet, bool sealed) {
        if (!sealed) {
            feed(packet.header, packet.payload());
            return;
        }
        FragmentedPacket copy = packet;
        auto datagram = hostCodec().seal(std::move(copy));
        if (!datagram) __builtin_trap();
        auto opened = clientCodec().open(*datagram);
        if (!opened || !std::ranges::equal(opened->payload, packet.payload())) __builtin_trap();
        feed(opened->header, opened->payload);
    }

    void hostile(ByteView datagram) {
        if (auto request = NACKRequest::deserialize(datagram)) {
            auto again = NACKRequest::deserialize(request->serialize());
            if (!again || !(*again == *request)) __builtin_trap();
        }
        const auto header = PacketHeader::deserialize(datagram);
        if (!header) return;
        const ByteView payload = datagram.subspan(PacketHeader::byteSize);
        if (auto fragment = VideoFragmentHeader::deserialize(payload)) tainted_.insert(fragment->frameID);
        feed(*header, payload);
    }

    void mutate(FuzzInput& ops) {
        const size_t index = ops.u16();
        const size_t offset = ops.u16();
        const uint8_t change = ops.byte();
        const auto it = sent_.find(lastFrameID_);
        if (it == sent_.end() || it->second.packets.empty()) return;
        const auto& packets = it->second.packets;
        Bytes datagram = packets[index % packets.size()].datagram;
        datagram[offset % datagram.size()] ^= change;
        tainted_.insert(lastFrameID_);
        hostile(datagram);
    }

    void tick(FuzzInput& ops) {
        clock_.advance(std::chrono::milliseconds(ops.byte()));
        const double rttMs = ops.byte();
        const uint8_t flags = ops.byte();
        if (flags & script::TickFlag::toggleWide) {
            wide_ = !wide_;
            reassembler_.setWANMode(wide_);
        }
        requests_ = reassembler_.pendingNACKs(nowUs(), rttMs, flags & script::TickFlag::headerClock);
        for (const NACKRequest& request : requests_) {
            auto again = NACKRequest::deserialize(request.serialize());
            if (!again || !(*again == request)) __builtin_trap();
        }
        if (flags & script::TickFlag::flushHeld) check(reassembler_.flushAgedHeldFrames());
        if (flags & script::TickFlag::drainStats) drainStats();
        if (flags & script::TickFlag::reset) {
            reassembler_.reset();
            releasedSinceDrain_ = 0;
            uncounted_ = false;
        }
        const bool older = reassembler_.hasOlderIncompleteFrame();
        if (older && !reassembler_.hasIncompleteFrames()) __builtin_trap();
        if (!(reassembler_.currentOldestIncompleteAgeMs() >= 0)) __builtin_trap();
        (void)reassembler_.currentWANReorderBounds();
    }

    void resend() {
        for (const NACKRequest& request : requests_) {
            const auto it = sent_.find(request.frameID);
            if (it == sent_.end()) continue;
            for (uint16_t index : request.missingFragIndices) {
                if (index >= it->second.packets.size()) continue;
                const FragmentedPacket& packet = it->second.packets[index];
                // The single-frame form: only the newest released frame comes back.
                uncounted_ = true;
                if (auto frame = reassembler_.ingest(packet.header, packet.payload())) check({std::move(*frame)});
            }
        }
    }

    void feed(const PacketHeader& header, ByteView payload) { check(reassembler_.ingestBatch(header, payload)); }

    // Order is checked by distance from the newest ID seen, the reassembler's
    // own reference, which stays a total order for IDs over 2^31 apart.
    // The window's counters agree with what came out and with each other.
    void drainStats() {
        const MediaRecoveryWindowStats stats = reassembler_.drainWindowStats();
        if (!uncounted_ && stats.completedFrames != releasedSinceDrain_) __builtin_trap();
        releasedSinceDrain_ = 0;
        uncounted_ = false;
        const bool counts = stats.completedFrames >= 0 && stats.missingWholeFrames >= 0 &&
                            stats.missingWholeFrames <= stats.unhealedDroppedFrames && stats.fecRecoveredFrames >= 0 &&
                            stats.fecRecoveredFrames <= stats.completedFrames && stats.fecRecoveredShards >= 0 &&
                            stats.nackRecoveredShards >= 0 &&
                            stats.unhealedMissingShards >= stats.unhealedDroppedFrames - stats.missingWholeFrames;
        if (!counts || !(stats.maxNetworkStallMs >= 0) || !std::isfinite(stats.maxNetworkStallMs)) __builtin_trap();
        for (const double rate : {stats.effectiveFrameDropRate(), stats.fecRecoveryRate()}) {
            if (rate != -1 && !(rate >= 0 && rate <= 1)) __builtin_trap();
        }
    }

    // Takes the released frames to compare them in place, without a copy.
    void check(std::vector<ReassembledVideoFrame> released) {
        releasedSinceDrain_ += static_cast<int>(released.size());
        if (released.empty()) return;
        const uint32_t reference = reassembler_.debugState().highestObservedFrameID.value_or(0);
        for (size_t i = 0; i < released.size(); ++i) {
            if (i > 0 &&
                serialDistance(released[i].frameID, reference) <= serialDistance(released[i - 1].frameID, reference)) {
                __builtin_trap();
            }
            ReassembledVideoFrame& frame = released[i];
            if (tainted_.contains(frame.frameID)) continue;
            const auto it = sent_.find(frame.frameID);
            // Untainted IDs were only ever sent by the fragmenter; one that fell
            // out of the history is not checked.
            if (it == sent_.end()) continue;
            // Whether parity rebuilt a fragment is the receiver's own to say.
            frame.recoveredViaFEC = it->second.frame.recoveredViaFEC;
            if (!(frame == it->second.frame)) __builtin_trap();
        }
    }

    uint32_t nowUs() const { return static_cast<uint32_t>(clock_.monotonicNs() / 1000); }

    VirtualClock clock_;
    int capacity_;
    MediaReassemblerParams params_;
    MediaReassembler reassembler_;
    bool wide_;
    uint8_t epoch_ = 1;
    uint32_t nextFrameID_ = 1;
    int framesSent_ = 0;
    size_t packetsSent_ = 0;
    uint32_t nextSequence_ = 1;
    uint32_t lastFrameID_ = 0;
    std::map<uint32_t, SentFrame> sent_;
    std::deque<uint32_t> history_;
    std::set<uint32_t> generated_;
    std::set<uint32_t> tainted_;
    std::vector<NACKRequest> requests_;
    int releasedSinceDrain_ = 0;
    bool uncounted_ = false;  // a single-frame ingest may have released more than it returned
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput ops(ByteView(data, size));
    Receiver receiver(ops.byte());
    while (!ops.empty()) receiver.step(ops);
    receiver.finish();
    return 0;
}
