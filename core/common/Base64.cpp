#include "core/common/Base64.h"

#include <array>

namespace orvane {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> makeReverse(std::string_view alphabet) {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto standardReverse = makeReverse(standardAlphabet);
constexpr auto urlReverse = makeReverse(urlAlphabet);

}  // namespace

std::string base64Encode(ByteView bytes, Base64Alphabet alphabet, bool padded) {
    const std::string_view table = alphabet == Base64Alphabet::standard ? standardAlphabet : urlAlphabet;
    const size_t whole = bytes.size() / 3 * 3;
    const size_t rest = bytes.size() - whole;
    std::string out(whole / 3 * 4 + (rest == 0 ? 0 : padded ? 4 : rest + 1), '=');
    // Written through a pointer: the largest uploads are tens of megabytes.
    char* o = out.data();
    for (size_t i = 0; i < whole; i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        o[0] = table[(v >> 18) & 63];
        o[1] = table[(v >> 12) & 63];
        o[2] = table[(v >> 6) & 63];
        o[3] = table[v & 63];
        o += 4;
    }
    if (rest > 0) {
        uint32_t v = uint32_t{bytes[whole]} << 16;
        if (rest == 2) v |= uint32_t{bytes[whole + 1]} << 8;
        o[0] = table[(v >> 18) & 63];
        o[1] = table[(v >> 12) & 63];
        if (rest == 2) o[2] = table[(v >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text, Base64Alphabet alphabet, bool requirePadding) {
    const auto& reverse = alphabet == Base64Alphabet::standard ? standardReverse : urlReverse;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    if (padding > 0 || requirePadding) {
        if (text.size() % 4 != 0) return std::nullopt;
    }
    if (body.size() % 4 == 1) return std::nullopt;

    // Six bits a character: the output's size is known before the first one.
    Bytes out(body.size() * 3 / 4);
    uint8_t* o = out.data();
    uint32_t accumulator = 0;
    int bits = 0;
    for (char c : body) {
        const int8_t value = reverse[static_cast<uint8_t>(c)];
        if (value < 0) return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<uint8_t>(accumulator >> bits);
        }
    }
    // Leftover bits must be zero, so that every text decodes from one encoding only.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace orvane
