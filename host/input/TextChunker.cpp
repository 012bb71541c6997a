#include "host/input/TextChunker.h"

#include <algorithm>

#include "core/common/Utf8.h"

namespace orvane {

std::u16string TextChunker::utf16(std::string_view utf8) {
    const ByteView bytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    std::u16string out;
    out.reserve(utf8.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const auto scalar = utf8::decodeScalar(bytes, at);
        const char32_t value = scalar ? scalar->value : U'\uFFFD';
        at += scalar ? scalar->length : 1;
        if (value < 0x10000) {
            out.push_back(static_cast<char16_t>(value));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::vector<std::u16string_view> TextChunker::chunks(std::u16string_view text) {
    std::vector<std::u16string_view> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t length = std::min(chunkUnits, text.size() - start);
        const bool continues = start + length < text.size();
        const char16_t last = text[start + length - 1];
        if (continues && last >= 0xD800 && last <= 0xDBFF) --length;
        result.push_back(text.substr(start, length));
        start += length;
    }
    return result;
}

}  // namespace orvane
