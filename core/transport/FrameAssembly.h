#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/Bytes.h"
#include "core/common/SerialDistance.h"
#include "core/control/StreamModel.h"
#include "core/transport/ReassembledVideoFrame.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

// Milliseconds from `fromNs` to `nowNs`; 0 when `fromNs` lies after now.
inline double elapsedMs(uint64_t fromNs, uint64_t nowNs) {
    return fromNs > nowNs ? 0.0 : static_cast<double>(nowNs - fromNs) / 1e6;
}

// One opened video or parity datagram that passed the receiver's checks:
// a payload of 13 to 65535 bytes, a known codec, 1 to maxDataFragments data
// fragments, no more parity than data fragments, channel `video` or `fec`.
struct VideoFragment {
    PacketHeader header;
    VideoFragmentHeader fragmentHeader;
    VideoCodecType codec = VideoCodecType::h264High;
    bool isParity = false;  // `fecParity` flag or `fec` channel
    bool isKeyframe = false;
    bool hasParameterSets = false;
    ByteView body;  // the payload after its fragment header

    static std::optional<VideoFragment> accept(const PacketHeader& header, ByteView payload);
};

// The receiver's state for one frame: the fragments held so far, the parity
// that can rebuild one missing fragment per stripe, and the bookkeeping that
// the release, eviction and loss-request rules read. Used only by
// MediaReassembler, under its lock; times are the reassembler's monotonic ns.
struct FrameAssembly {
    // What storing one fragment did, for the reassembler's window counters.
    struct Stored {
        bool nackRecovered = false;  // a data fragment that had been asked for arrived
        bool fecRecovered = false;   // a missing data fragment was rebuilt from parity
    };

    FrameAssembly(const VideoFragment& fragment, uint64_t nowNs);

    // Whether a fragment of the same frame ID fits this assembly (same counts,
    // codec, timestamp and colour space) and may still be stored.
    bool accepts(const VideoFragment& fragment) const;

    // Nothing when the fragment is a duplicate or out of range (dropped).
    std::optional<Stored> storeData(int index, ByteView body, uint64_t nowNs);
    std::optional<Stored> storeParity(int stripe, ByteView body, uint64_t nowNs);

    bool hasAllData() const { return receivedDataCount == dataFragCount; }
    bool isComplete() const { return completedFrame.has_value(); }
    // Joins the fragments into completedFrame and frees the slots.
    void complete();
    // Stripe of data index `index`; only when fecFragCount > 0.
    int stripeOf(int index) const { return index % fecFragCount; }

    uint32_t frameID;
    uint32_t timestampUs;
    uint8_t epoch;
    VideoCodecType codec;
    bool isKeyframe;
    bool hasParameterSets;
    uint8_t colorSpace;
    int dataFragCount;
    int fecFragCount;
    uint64_t firstSeenMonotonicNs;
    uint64_t lastFragmentMonotonicNs;

    struct ParityShard {
        uint16_t xorLen = 0;  // XOR of the covered fragments' byte counts
        Bytes xorData;        // XOR of their bytes, zero-padded to the longest
    };
    // Fragment bodies are never empty (a payload holds at least one byte after
    // its header, a rebuilt fragment at least one), so an empty slot is a
    // missing fragment.
    std::vector<Bytes> dataShards;
    std::vector<std::optional<ParityShard>> fecShards;
    std::vector<int> stripeReceived;  // data fragments held per stripe
    int receivedDataCount = 0;
    int receivedDataBytes = 0;
    size_t heldBytes = 0;  // fragment, parity and rebuilt bodies, or the completed frame
    bool usedFEC = false;
    std::vector<bool> fecRecoveredMask;
    std::vector<bool> nackedMask;
    int nackRecoveredCount = 0;
    int highestDataIdxSeen = -1;
    std::optional<uint64_t> firstGapDetectedMonotonicNs;
    std::optional<uint64_t> lastNackMonotonicNs;
    std::optional<uint32_t> lastNackCallerUs;
    int nackCount = 0;
    std::optional<ReassembledVideoFrame> completedFrame;

  private:
    bool recoverStripe(int stripe);
};

}  // namespace orvane
