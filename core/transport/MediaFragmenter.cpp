#include "core/transport/MediaFragmenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

size_t MediaFragmenter::slotBytes() const {
    return PacketHeader::byteSize + VideoFragmentHeader::byteSize + parityLengthWordBytes + size_t(maxShardDataBytes_) +
           tagRoom;
}

std::expected<FragmentedFrame, FragmentationError> MediaFragmenter::layVideoFrame(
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

    const size_t packetCount = size_t(layout.dataCount + layout.parityCount);
    FragmentedFrame out;
    // Zeroed: parity is XORed into its slot, and no byte of a slot that goes
    // on the wire is left unwritten.
    out.buffer.resize(packetCount * slotBytes());
    out.packets.resize(packetCount);
    for (int i = 0; i < layout.dataCount; ++i) layDataPacket(layout, i, out);
    for (int j = 0; j < layout.parityCount; ++j) layParityPacket(layout, j, out);
    return out;
}

std::expected<std::vector<FragmentedPacket>, FragmentationError> MediaFragmenter::fragmentVideoFrame(
    ByteView frameData, const FrameOptions& frame, const std::function<uint32_t()>& nextSequence) const {
    auto laid = layVideoFrame(frameData, frame, nextSequence);
    if (!laid) return std::unexpected(laid.error());
    std::vector<FragmentedPacket> packets;
    packets.reserve(laid->packets.size());
    for (size_t k = 0; k < laid->packets.size(); ++k) {
        const ByteView datagram = laid->datagram(k);
        Bytes own;
        own.reserve(datagram.size() + tagRoom);
        own.assign(datagram.begin(), datagram.end());
        packets.push_back(FragmentedPacket{
            .header = laid->packets[k].header, .datagram = std::move(own), .fragIndex = static_cast<uint16_t>(k)});
    }
    return packets;
}

void MediaFragmenter::layDataPacket(const FrameLayout& layout, int index, FragmentedFrame& out) const {
    const ByteView bytes = layout.fragment(index, maxShardDataBytes_);
    const size_t payloadSize = VideoFragmentHeader::byteSize + bytes.size();
    FragmentedFrame::Packet& packet = out.packets[size_t(index)];
    packet.offset = size_t(index) * slotBytes();
    packet.size = PacketHeader::byteSize + payloadSize;
    uint8_t* datagram = out.buffer.data() + packet.offset;
    VideoFragmentHeader fragmentHeader = layout.fragmentHeader;
    fragmentHeader.fragIndex = static_cast<uint16_t>(index);
    fragmentHeader.store(datagram + PacketHeader::byteSize);
    std::memcpy(datagram + PacketHeader::byteSize + VideoFragmentHeader::byteSize, bytes.data(), bytes.size());

    PacketFlags flags = layout.baseFlags;
    if (index == layout.dataCount - 1) flags.insert(PacketFlags::endOfFrame);
    packet.header = PacketHeader::make(PacketChannel::video, flags, layout.epoch, static_cast<uint16_t>(payloadSize),
                                       (*layout.nextSequence)(), layout.timestampUs);
    packet.header.store(datagram);
}

void MediaFragmenter::layParityPacket(const FrameLayout& layout, int stripe, FragmentedFrame& out) const {
    // The first fragment of a stripe is the longest: only the frame's last
    // fragment can be short, and it is never the first of its stripe unless it
    // is alone there.
    const size_t longest = layout.fragment(stripe, maxShardDataBytes_).size();
    const size_t payloadSize = VideoFragmentHeader::byteSize + parityLengthWordBytes + longest;
    const size_t k = size_t(layout.dataCount + stripe);
    FragmentedFrame::Packet& packet = out.packets[k];
    packet.offset = k * slotBytes();
    packet.size = PacketHeader::byteSize + payloadSize;
    uint8_t* datagram = out.buffer.data() + packet.offset;
    uint8_t* parity = datagram + PacketHeader::byteSize + VideoFragmentHeader::byteSize + parityLengthWordBytes;

    uint16_t lengthWord = 0;
    for (int i = stripe; i < layout.dataCount; i += layout.parityCount) {
        const ByteView bytes = layout.fragment(i, maxShardDataBytes_);
        lengthWord ^= static_cast<uint16_t>(bytes.size());
        xorInto(parity, bytes.data(), bytes.size());
    }
    VideoFragmentHeader fragmentHeader = layout.fragmentHeader;
    fragmentHeader.fragIndex = static_cast<uint16_t>(k);
    fragmentHeader.store(datagram + PacketHeader::byteSize);
    storeBigEndian(datagram + PacketHeader::byteSize + VideoFragmentHeader::byteSize, lengthWord);

    PacketFlags flags = layout.baseFlags;
    flags.insert(PacketFlags::fecParity);
    packet.header = PacketHeader::make(PacketChannel::fec, flags, layout.epoch, static_cast<uint16_t>(payloadSize),
                                       (*layout.nextSequence)(), layout.timestampUs);
    packet.header.store(datagram);
}

}  // namespace orvane
