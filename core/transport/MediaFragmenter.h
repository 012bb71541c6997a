#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/StreamModel.h"
#include "core/transport/FragmentedPacket.h"

namespace orvane {

// Why a frame was not fragmented. Either way nothing is sent for the frame and
// no sequence number is consumed.
enum class FragmentationError {
    emptyFrame,        // the frame has no bytes
    tooManyFragments,  // the frame needs more than maxDataFragments data fragments
};

std::string_view message(FragmentationError error);

// Cuts one encoded video frame into data fragments plus XOR parity fragments,
// each a ready-to-seal datagram: all of them in one buffer (layVideoFrame, for
// the send path, sealed there with sealFramePacket) or each in its own
// (fragmentVideoFrame, a FragmentedPacket apiece, sealed with sealDatagram).
// It neither seals nor sends: the caller seals every packet, sends it, and
// keeps the datagrams for resends asked for by NACKRequest.
//
// Layout, with S = maxShardDataBytes() and C the frame's byte count:
//  - n = ceil(C / S) data fragments on channel `video`; fragment i carries
//    frame bytes [i*S, min((i+1)*S, C)) behind its VideoFragmentHeader
//    (fragIndex i); the last one is flagged `endOfFrame`.
//  - L parity fragments on channel `fec` (flag `fecParity`); stripe j covers
//    data fragments j, j+L, j+2L, ... Its payload is the fragment header
//    (fragIndex n+j), a 16-bit big-endian XOR of the covered fragments' byte
//    counts, then the XOR of their bytes, each zero-padded to the longest (m):
//    14 + m bytes. A receiver holding all but one covered fragment rebuilds it.
//  - n + L packets in all, data in index order then parity in stripe order;
//    nextSequence is called once per packet in that order, after its payload
//    is built.
//
// Immutable after construction: one instance may serve any thread.
class MediaFragmenter {
  public:
    // The most data fragments one frame may have. The receiver accepts no more
    // (a frame above this could never be reassembled), so the fragmenter
    // refuses such a frame instead of sending it. With S = 1154 this is frames
    // up to 9,453,568 bytes.
    static constexpr int maxDataFragments = 8192;
    // Per-datagram overhead the budget leaves room for: 16 (packet header) +
    // 12 (fragment header) + 2 (parity length word) + 16 (seal tag). A sealed
    // full parity datagram is thus exactly maxPayloadBytes long and a sealed
    // full data datagram 2 bytes shorter (1200 -> 1200 and 1198).
    static constexpr int datagramOverheadBytes = 46;
    static constexpr int minimumShardDataBytes = 32;
    static constexpr int parityLengthWordBytes = 2;
    static constexpr int maxParityFragments = 255;

    // maxShardDataBytes = 32 when maxPayloadBytes < 78 (zero and negative
    // included), else min(maxPayloadBytes, 65535) - 46: 1200 gives 1154, 1140
    // gives 1094.
    explicit MediaFragmenter(int maxPayloadBytes);

    int maxShardDataBytes() const { return maxShardDataBytes_; }

    // L for a frame of n data fragments: fecRatio clamped into [0, 1] (NaN
    // counts as 1); when positive L = min(ceil(n * r), n, 255) and at least 1;
    // when 0, 1 for a keyframe and 0 otherwise.
    static int parityFragmentCount(int dataFragCount, double fecRatio, bool isKeyframe);

    // What the packets of one frame say about it, besides its bytes.
    struct FrameOptions {
        uint32_t frameID = 0;
        uint32_t timestampUs = 0;
        VideoCodecType codec = VideoCodecType::h264High;
        bool isKeyframe = false;        // packet flag `keyframe`, frameFlags 1
        bool hasParameterSets = false;  // packet flag `parameterSet`, frameFlags 2
        uint8_t colorSpace = 0;         // passed through to the receiver
        double fecRatio = 0;            // see parityFragmentCount
        uint8_t epoch = 0;
        friend bool operator==(const FrameOptions&, const FrameOptions&) = default;
    };

    // Every packet of the frame in one buffer, each slot slotBytes() long.
    std::expected<FragmentedFrame, FragmentationError> layVideoFrame(
        ByteView frameData, const FrameOptions& frame, const std::function<uint32_t()>& nextSequence) const;

    // The same packets, each in a buffer of its own with room for its tag.
    std::expected<std::vector<FragmentedPacket>, FragmentationError> fragmentVideoFrame(
        ByteView frameData, const FrameOptions& frame, const std::function<uint32_t()>& nextSequence) const;

    // One packet's slot in a laid-out frame: the largest plaintext datagram
    // (a full parity packet) plus its tag.
    size_t slotBytes() const;

  private:
    struct FrameLayout;

    void layDataPacket(const FrameLayout& layout, int index, FragmentedFrame& out) const;
    void layParityPacket(const FrameLayout& layout, int stripe, FragmentedFrame& out) const;

    int maxShardDataBytes_;
};

}  // namespace orvane
