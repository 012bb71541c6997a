#include "core/common/Utf8.h"

namespace orvane::utf8 {

namespace {

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte announces and the bits it contributes;
// 0 for a byte that cannot start a sequence.
size_t sequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF (F5 to FF)
}

}  // namespace

std::optional<Scalar> decodeScalar(ByteView bytes, size_t at) {
    const uint8_t lead = bytes[at];
    const size_t length = sequenceLength(lead);
    if (length == 0 || bytes.size() - at < length) return std::nullopt;
    if (length == 1) return Scalar{lead, 1};

    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const uint8_t byte = bytes[at + i];
        if (!isContinuation(byte)) return std::nullopt;
        value = (value << 6) | (byte & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) return std::nullopt;
    return Scalar{value, length};
}

bool isValid(ByteView bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        auto scalar = decodeScalar(bytes, at);
        if (!scalar) return false;
        at += scalar->length;
    }
    return true;
}

std::string wellFormed(std::string_view text) {
    const ByteView bytes = asBytes(text);
    if (isValid(bytes)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    size_t at = 0;
    while (at < bytes.size()) {
        if (auto scalar = decodeScalar(bytes, at)) {
            out.append(text.substr(at, scalar->length));
            at += scalar->length;
        } else {
            out.append(reinterpret_cast<const char*>(replacementCharacter), sizeof replacementCharacter);
            ++at;
        }
    }
    return out;
}

}  // namespace orvane::utf8
