#include "core/transport/FrameAssembly.h"

#include <algorithm>

#include "core/common/ByteOrder.h"
#include "core/transport/MediaFragmenter.h"
#include "core/transport/ParityXor.h"

namespace orvane {

std::optional<VideoFragment> VideoFragment::accept(const PacketHeader& header, ByteView payload) {
    if (payload.size() <= VideoFragmentHeader::byteSize || payload.size() > 65535) return std::nullopt;
    const auto fragmentHeader = VideoFragmentHeader::deserialize(payload);
    if (!fragmentHeader) return std::nullopt;
    const auto codec = videoCodecTypeFromRaw(fragmentHeader->codecRaw);
    if (!codec) return std::nullopt;
    // The same limit the sender refuses frames above.
    if (fragmentHeader->dataFragCount < 1 || fragmentHeader->dataFragCount > MediaFragmenter::maxDataFragments) {
        return std::nullopt;
    }
    if (fragmentHeader->fecFragCount > fragmentHeader->dataFragCount) return std::nullopt;
    if (header.channel != PacketChannel::video && header.channel != PacketChannel::fec) return std::nullopt;
    return VideoFragment{
        .header = header,
        .fragmentHeader = *fragmentHeader,
        .codec = *codec,
        .isParity = header.flags.contains(PacketFlags::fecParity) || header.channel == PacketChannel::fec,
        .isKeyframe = header.flags.contains(PacketFlags::keyframe) ||
                      (fragmentHeader->frameFlags & VideoFragmentHeader::keyframeFlag) != 0,
        .hasParameterSets = header.flags.contains(PacketFlags::parameterSet) ||
                            (fragmentHeader->frameFlags & VideoFragmentHeader::parameterSetFlag) != 0,
        .body = payload.subspan(VideoFragmentHeader::byteSize)};
}

FrameAssembly::FrameAssembly(const VideoFragment& fragment, uint64_t nowNs)
    : frameID(fragment.fragmentHeader.frameID),
      timestampUs(fragment.header.timestampUs),
      epoch(fragment.header.epoch),
      codec(fragment.codec),
      isKeyframe(fragment.isKeyframe),
      hasParameterSets(fragment.hasParameterSets),
      colorSpace(fragment.fragmentHeader.colorSpace),
      dataFragCount(fragment.fragmentHeader.dataFragCount),
      fecFragCount(fragment.fragmentHeader.fecFragCount),
      firstSeenMonotonicNs(nowNs),
      lastFragmentMonotonicNs(nowNs),
      dataShards(size_t(dataFragCount)),
      fecShards(size_t(fecFragCount)),
      stripeReceived(size_t(fecFragCount), 0),
      fecRecoveredMask(size_t(dataFragCount), false),
      nackedMask(size_t(dataFragCount), false) {}

bool FrameAssembly::accepts(const VideoFragment& fragment) const {
    return !isComplete() && fragment.fragmentHeader.dataFragCount == dataFragCount &&
           fragment.fragmentHeader.fecFragCount == fecFragCount && fragment.codec == codec &&
           fragment.header.timestampUs == timestampUs && fragment.fragmentHeader.colorSpace == colorSpace;
}

std::optional<FrameAssembly::Stored> FrameAssembly::storeData(int index, ByteView body, uint64_t nowNs) {
    if (index >= dataFragCount || !dataShards[size_t(index)].empty()) return std::nullopt;
    dataShards[size_t(index)].assign(body.begin(), body.end());
    lastFragmentMonotonicNs = nowNs;
    ++receivedDataCount;
    receivedDataBytes += static_cast<int>(body.size());
    heldBytes += body.size();
    Stored stored;
    if (nackedMask[size_t(index)] && !fecRecoveredMask[size_t(index)]) {
        ++nackRecoveredCount;
        stored.nackRecovered = true;
    }
    if (index > highestDataIdxSeen) {
        if (index > highestDataIdxSeen + 1 && !firstGapDetectedMonotonicNs) firstGapDetectedMonotonicNs = nowNs;
        highestDataIdxSeen = index;
    }
    if (fecFragCount > 0) {
        const int stripe = stripeOf(index);
        ++stripeReceived[size_t(stripe)];
        stored.fecRecovered = recoverStripe(stripe);
    }
    return stored;
}

std::optional<FrameAssembly::Stored> FrameAssembly::storeParity(int stripe, ByteView body, uint64_t nowNs) {
    if (fecFragCount < 1 || body.size() < 3 || stripe < 0 || stripe >= fecFragCount) return std::nullopt;
    if (fecShards[size_t(stripe)]) return std::nullopt;
    fecShards[size_t(stripe)] =
        ParityShard{.xorLen = loadBigEndianUInt16(body.data()), .xorData = Bytes(body.begin() + 2, body.end())};
    heldBytes += body.size() - 2;
    lastFragmentMonotonicNs = nowNs;
    return Stored{.nackRecovered = false, .fecRecovered = recoverStripe(stripe)};
}

// Rebuilds the one missing data fragment of a stripe from its parity: the
// missing length is the length word XOR the others' lengths, the missing bytes
// the parity XOR the others' bytes (each zero-padded).
bool FrameAssembly::recoverStripe(int stripe) {
    const auto& parity = fecShards[size_t(stripe)];
    if (!parity || stripeReceived[size_t(stripe)] != (dataFragCount - 1 - stripe) / fecFragCount) return false;
    std::optional<int> missing;
    uint16_t length = parity->xorLen;
    for (int i = stripe; i < dataFragCount; i += fecFragCount) {
        const Bytes& shard = dataShards[size_t(i)];
        if (shard.empty()) {
            missing = i;
        } else {
            if (shard.size() > parity->xorData.size()) return false;
            length ^= static_cast<uint16_t>(shard.size());
        }
    }
    if (!missing || length == 0 || parity->xorData.size() < length) return false;
    Bytes rebuilt(parity->xorData.begin(), parity->xorData.begin() + length);
    for (int i = stripe; i < dataFragCount; i += fecFragCount) {
        const Bytes& shard = dataShards[size_t(i)];
        xorInto(rebuilt.data(), shard.data(), std::min(shard.size(), rebuilt.size()));
    }
    dataShards[size_t(*missing)] = std::move(rebuilt);
    ++receivedDataCount;
    receivedDataBytes += length;
    heldBytes += length;
    ++stripeReceived[size_t(stripe)];
    usedFEC = true;
    fecRecoveredMask[size_t(*missing)] = true;
    return true;
}

void FrameAssembly::complete() {
    Bytes data;
    if (dataShards.size() == 1) {
        data = std::move(dataShards.front());  // a frame of one fragment keeps its buffer
    } else {
        data.reserve(size_t(receivedDataBytes));
        for (const Bytes& shard : dataShards) data.insert(data.end(), shard.begin(), shard.end());
    }
    completedFrame = ReassembledVideoFrame{.frameID = frameID,
                                           .timestampUs = timestampUs,
                                           .codec = codec,
                                           .isKeyframe = isKeyframe,
                                           .hasParameterSets = hasParameterSets,
                                           .colorSpace = colorSpace,
                                           .data = std::move(data),
                                           .recoveredViaFEC = usedFEC};
    dataShards = {};
    fecShards = {};
    heldBytes = completedFrame->data.size();
}

}  // namespace orvane
