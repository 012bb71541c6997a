#include "core/wire/USBVideoFrameHeader.h"

#include "core/common/ByteOrder.h"

namespace orvane {

namespace {
uint8_t flagsFrom(bool isKeyframe, bool hasParameterSets) {
    return static_cast<uint8_t>((isKeyframe ? USBVideoFrameHeader::keyframeFlag : 0) |
                                (hasParameterSets ? USBVideoFrameHeader::parameterSetFlag : 0));
}
}  // namespace

USBVideoFrameHeader USBVideoFrameHeader::make(uint32_t frameID, uint8_t codecRaw, bool isKeyframe,
                                              bool hasParameterSets, uint8_t colorSpace, uint8_t epoch,
                                              uint32_t sequence, uint32_t timestampUs) {
    return {frameID, codecRaw, flagsFrom(isKeyframe, hasParameterSets), colorSpace, epoch, sequence, timestampUs};
}

void USBVideoFrameHeader::write(Bytes& into) const {
    appendBigEndian(into, frameID);
    into.push_back(codecRaw);
    into.push_back(frameFlags);
    into.push_back(colorSpace);
    into.push_back(epoch);
    appendBigEndian(into, sequence);
    appendBigEndian(into, timestampUs);
}

Bytes USBVideoFrameHeader::serialized() const {
    Bytes out;
    out.reserve(byteSize);
    write(out);
    return out;
}

std::optional<USBVideoFrameHeader> USBVideoFrameHeader::decode(ByteView bytes) {
    if (bytes.size() < minimumEnvelopeSize) return std::nullopt;
    const uint8_t* p = bytes.data();
    return USBVideoFrameHeader{loadBigEndianUInt32(p),     p[4], p[5], p[6], p[7], loadBigEndianUInt32(p + 8),
                               loadBigEndianUInt32(p + 12)};
}

USBVideoFrameEnvelope USBVideoFrameEnvelope::make(uint32_t frameID, uint8_t codecRaw, bool isKeyframe,
                                                  bool hasParameterSets, uint8_t colorSpace, uint8_t epoch,
                                                  uint32_t sequence, uint32_t timestampUs, Bytes ciphertextAndTag) {
    return {frameID,
            codecRaw,
            flagsFrom(isKeyframe, hasParameterSets),
            colorSpace,
            epoch,
            sequence,
            timestampUs,
            std::move(ciphertextAndTag)};
}

USBVideoFrameHeader USBVideoFrameEnvelope::header() const {
    return USBVideoFrameHeader::make(frameID, codecRaw, (frameFlags & USBVideoFrameHeader::keyframeFlag) != 0,
                                     (frameFlags & USBVideoFrameHeader::parameterSetFlag) != 0, colorSpace, epoch,
                                     sequence, timestampUs);
}

Bytes USBVideoFrameEnvelope::encode() const {
    Bytes out;
    out.reserve(headerSize + ciphertextAndTag.size());
    header().write(out);
    out.insert(out.end(), ciphertextAndTag.begin(), ciphertextAndTag.end());
    return out;
}

std::optional<USBVideoFrameHeader> USBVideoFrameEnvelope::decodeHeader(ByteView bytes) {
    return USBVideoFrameHeader::decode(bytes);
}

std::optional<USBVideoFrameEnvelope> USBVideoFrameEnvelope::decode(ByteView bytes) {
    auto header = decodeHeader(bytes);
    if (!header) return std::nullopt;
    auto sealed = bytes.subspan(headerSize);
    return make(header->frameID, header->codecRaw, header->isKeyframe(), header->hasParameterSets(), header->colorSpace,
                header->epoch, header->sequence, header->timestampUs, Bytes(sealed.begin(), sealed.end()));
}

}  // namespace orvane
