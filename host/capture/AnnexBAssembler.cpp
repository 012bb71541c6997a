#include "host/capture/AnnexBAssembler.h"

#include <array>
#include <expected>

#include "core/common/ByteOrder.h"

namespace orvane {

namespace {

constexpr std::array<uint8_t, 4> startCode = {0, 0, 0, 1};

// The parameter sets a keyframe carries, read from the description by index
// each time they are wanted, so that the rebuild allocates nothing but its
// output.
class ParameterSets {
  public:
    ParameterSets(const VideoFormatDescription& description, VideoCodecType codec, bool keyframe)
        : description_(description), codec_(codec) {
        const auto first = query(0);
        const int lengthSize = first ? first->nalUnitHeaderLength : 0;
        lengthFieldSize_ = lengthSize < 1 ? 4 : lengthSize;
        count_ = keyframe && first ? first->parameterSetCount : 0;
        forEach([this](ByteView set) {
            annexBSize_ += startCode.size() + set.size();
            ++written_;
        });
    }

    int lengthFieldSize() const { return lengthFieldSize_; }
    size_t annexBSize() const { return annexBSize_; }  // with their start codes
    bool any() const { return written_ > 0; }

    void appendTo(Bytes& out) const {
        forEach([&out](ByteView set) {
            out.insert(out.end(), startCode.begin(), startCode.end());
            out.insert(out.end(), set.begin(), set.end());
        });
    }

  private:
    std::expected<VideoFormatDescription::ParameterSet, OSStatus> query(size_t index) const {
        return codec_ == VideoCodecType::h264High ? description_.h264ParameterSetAtIndex(index)
                                                  : description_.hevcParameterSetAtIndex(index);
    }

    // Each set in index order whose query succeeds with some bytes.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (size_t index = 0; index < count_; ++index) {
            const auto set = query(index);
            if (set && set->bytes.data() != nullptr && !set->bytes.empty()) visit(set->bytes);
        }
    }

    const VideoFormatDescription& description_;
    VideoCodecType codec_;
    int lengthFieldSize_ = 4;
    size_t count_ = 0;
    size_t annexBSize_ = 0;
    size_t written_ = 0;
};

// 4-byte fields: copy once, then turn each field into a start code in place.
std::optional<Bytes> withFourByteFields(const ParameterSets& parameterSets, ByteView data) {
    Bytes out;
    out.reserve(parameterSets.annexBSize() + data.size());
    parameterSets.appendTo(out);
    const size_t begin = out.size();
    out.insert(out.end(), data.begin(), data.end());
    size_t at = begin;
    while (out.size() - at >= 4) {
        const uint32_t length = loadBigEndianUInt32(out.data() + at);
        if (length == 0 || length > out.size() - at - 4) return std::nullopt;
        std::copy(startCode.begin(), startCode.end(), out.begin() + static_cast<long>(at));
        at += 4 + length;
    }
    return out;
}

// 1-, 2- or 3-byte fields: each unit is appended behind a start code.
std::optional<Bytes> withShortFields(const ParameterSets& parameterSets, ByteView data, size_t fieldSize) {
    Bytes out;
    out.reserve(parameterSets.annexBSize() + data.size() + 64);
    parameterSets.appendTo(out);
    size_t at = 0;
    while (data.size() - at >= fieldSize) {
        size_t length = 0;
        for (size_t i = 0; i < fieldSize; ++i) length = (length << 8) | data[at + i];
        if (length == 0 || length > data.size() - at - fieldSize) return std::nullopt;
        out.insert(out.end(), startCode.begin(), startCode.end());
        const auto unit = data.subspan(at + fieldSize, length);
        out.insert(out.end(), unit.begin(), unit.end());
        at += fieldSize + length;
    }
    return out;
}

}  // namespace

bool AnnexBAssembler::isKeyframe(const CompressedSampleBuffer& sample) {
    if (!sample.attachments || sample.attachments->empty()) return true;
    const auto& notSync = sample.attachments->front().notSync;
    if (!notSync) return true;
    const auto* flag = std::get_if<bool>(&*notSync);
    return flag == nullptr || !*flag;
}

std::optional<AnnexBAccessUnit> AnnexBAssembler::assemble(const CompressedSampleBuffer& sample, VideoCodecType codec) {
    const bool keyframe = isKeyframe(sample);
    if (!sample.formatDescription || !sample.dataBuffer || sample.dataBuffer->empty()) return std::nullopt;
    const ParameterSets parameterSets(*sample.formatDescription, codec, keyframe);
    const int fieldSize = parameterSets.lengthFieldSize();
    if (fieldSize > 4) return std::nullopt;
    const ByteView data = *sample.dataBuffer;
    auto bytes = fieldSize == 4 ? withFourByteFields(parameterSets, data)
                                : withShortFields(parameterSets, data, static_cast<size_t>(fieldSize));
    if (!bytes || bytes->empty()) return std::nullopt;
    return AnnexBAccessUnit{
        .isKeyframe = keyframe, .hasParameterSets = keyframe && parameterSets.any(), .bytes = std::move(*bytes)};
}

}  // namespace orvane
