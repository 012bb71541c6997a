#include "core/transport/MediaFragmenter.h"

#include <algorithm>
#include <cmath>

#include "core/common/ByteOrder.h"
#include "core/transport/ParityXor.h"

namespace orvane {

namespace {

constexpr size_t tagRoom = PairingCrypto::tagSize;

}  // namespace

// Everything the packets of one frame share, worked out once per frame.
struct MediaFragmenter::FrameLayout {
    ByteView frame;
    int dataCount = 0;
    int parityCount = 0;
    VideoFragmentHeader fragmentHeader;
    PacketFlags baseFlags;
    uint8_t epoch = 0;
    uint32_t timestampUs = 0;
    const std::function<uint32_t()>* nextSequence = nullptr;

    ByteView fragment(int index, int shardBytes) const {
        const size_t begin = size_t(index) * size_t(shardBytes);
        return frame.subspan(begin, std::min(size_t(shardBytes), frame.size() - begin));
    }
};

std::string_view message(FragmentationError error) {
    switch (error) {
        case FragmentationError::emptyFrame: return "The video frame is empty.";
        case FragmentationError::tooManyFragments: return "The video frame needs more than 8192 data fragments.";
    }
    return "Unknown fragmentation error.";
}

MediaFragmenter::MediaFragmenter(int maxPayloadBytes)
    : maxShardDataBytes_(maxPayloadBytes < minimumShardDataBytes + datagramOverheadBytes
                             ? minimumShardDataBytes
                             : std::min(maxPayloadBytes, 65535) - datagramOverheadBytes) {}

int MediaFragmenter::parityFragmentCount(int dataFragCount, double fecRatio, bool isKeyframe) {
    const double ratio = std::isnan(fecRatio) ? 1.0 : std::clamp(fecRatio, 0.0, 1.0);
    if (ratio <= 0.0) return isKeyframe ? 1 : 0;
    const int wanted = static_cast<int>(std::ceil(dataFragCount * ratio));
    return std::max(1, std::min({wanted, dataFragCount, maxParityFragments}));
}

std::expected<std::vector<FragmentedPacket>, FragmentationError> MediaFragmenter::fragmentVideoFrame(
    ByteView frameData, const FrameOptions& frame, const std::function<uint32_t()>& nextSequence) const {
    if (frameData.empty()) return std::unexpected(FragmentationError::emptyFrame);
    const size_t shard = size_t(maxShardDataBytes_);
    const size_t dataCount = (frameData.size() + shard - 1) / shard;
    if (dataCount > size_t(maxDataFragments)) return std::unexpected(FragmentationError::tooManyFragments);

    FrameLayout layout{
        .frame = frameData,
        .dataCount = static_cast<int>(dataCount),
        .parityCount = parityFragmentCount(static_cast<int>(dataCount), frame.fecRatio, frame.isKeyframe),
        .fragmentHeader = {},
        .baseFlags = {},
        .epoch = frame.epoch,
        .timestampUs = frame.timestampUs,
        .nextSequence = &nextSequence};
    if (frame.isKeyframe) layout.baseFlags.insert(PacketFlags::keyframe);
    if (frame.hasParameterSets) layout.baseFlags.insert(PacketFlags::parameterSet);
    layout.fragmentHeader = VideoFragmentHeader{
        .frameID = frame.frameID,
        .fragIndex = 0,
        .dataFragCount = static_cast<uint16_t>(layout.dataCount),
        .fecFragCount = static_cast<uint8_t>(layout.parityCount),
        .codecRaw = rawValue(frame.codec),
        .frameFlags = static_cast<uint8_t>((frame.isKeyframe ? VideoFragmentHeader::keyframeFlag : 0) |
                                           (frame.hasParameterSets ? VideoFragmentHeader::parameterSetFlag : 0)),
        .colorSpace = frame.colorSpace};

    std::vector<FragmentedPacket> packets;
    packets.reserve(size_t(layout.dataCount + layout.parityCount));
    for (int i = 0; i < layout.dataCount; ++i) packets.push_back(makeDataPacket(layout, i));
    for (int j = 0; j < layout.parityCount; ++j) packets.push_back(makeParityPacket(layout, j));
    return packets;
}

FragmentedPacket MediaFragmenter::makeDataPacket(const FrameLayout& layout, int index) const {
    const ByteView bytes = layout.fragment(index, maxShardDataBytes_);
    const size_t payloadSize = VideoFragmentHeader::byteSize + bytes.size();
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + payloadSize + tagRoom);
    datagram.resize(PacketHeader::byteSize + VideoFragmentHeader::byteSize);
    VideoFragmentHeader fragmentHeader = layout.fragmentHeader;
    fragmentHeader.fragIndex = static_cast<uint16_t>(index);
    fragmentHeader.store(datagram.data() + PacketHeader::byteSize);
    datagram.insert(datagram.end(), bytes.begin(), bytes.end());

    PacketFlags flags = layout.baseFlags;
    if (index == layout.dataCount - 1) flags.insert(PacketFlags::endOfFrame);
    const auto header =
        PacketHeader::make(PacketChannel::video, flags, layout.epoch, static_cast<uint16_t>(payloadSize),
                           (*layout.nextSequence)(), layout.timestampUs);
    header.store(datagram.data());
    return FragmentedPacket{.header = header, .datagram = std::move(datagram), .fragIndex = fragmentHeader.fragIndex};
}

FragmentedPacket MediaFragmenter::makeParityPacket(const FrameLayout& layout, int stripe) const {
    // The first fragment of a stripe is the longest: only the frame's last
    // fragment can be short, and it is never the first of its stripe unless it
    // is alone there.
    const size_t longest = layout.fragment(stripe, maxShardDataBytes_).size();
    const size_t payloadSize = VideoFragmentHeader::byteSize + parityLengthWordBytes + longest;
    const size_t parityAt = PacketHeader::byteSize + VideoFragmentHeader::byteSize + parityLengthWordBytes;
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + payloadSize + tagRoom);
    datagram.resize(PacketHeader::byteSize + payloadSize);

    uint16_t lengthWord = 0;
    for (int i = stripe; i < layout.dataCount; i += layout.parityCount) {
        const ByteView bytes = layout.fragment(i, maxShardDataBytes_);
        lengthWord ^= static_cast<uint16_t>(bytes.size());
        xorInto(datagram.data() + parityAt, bytes.data(), bytes.size());
    }
    VideoFragmentHeader fragmentHeader = layout.fragmentHeader;
    fragmentHeader.fragIndex = static_cast<uint16_t>(layout.dataCount + stripe);
    fragmentHeader.store(datagram.data() + PacketHeader::byteSize);
    storeBigEndian(datagram.data() + PacketHeader::byteSize + VideoFragmentHeader::byteSize, lengthWord);

    PacketFlags flags = layout.baseFlags;
    flags.insert(PacketFlags::fecParity);
    const auto header = PacketHeader::make(PacketChannel::fec, flags, layout.epoch, static_cast<uint16_t>(payloadSize),
                                           (*layout.nextSequence)(), layout.timestampUs);
    header.store(datagram.data());
    return FragmentedPacket{.header = header, .datagram = std::move(datagram), .fragIndex = fragmentHeader.fragIndex};
}

}  // namespace orvane
