#include "platform/x11/X11Properties.h"

#include <cstring>

#include "core/common/Utf8.h"

namespace orvane::x11_property {

xcb_get_property_cookie_t request(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                  uint32_t maxLength32) {
    return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, maxLength32);
}

std::optional<std::vector<uint32_t>> items(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (reply == nullptr || reply->type != type || reply->format != 32) return std::nullopt;
    auto* reader = const_cast<xcb_get_property_reply_t*>(reply);
    const int length = xcb_get_property_value_length(reader);
    if (length < 0) return std::nullopt;
    const size_t count = static_cast<size_t>(length) / 4;
    std::vector<uint32_t> values(count);
    if (count > 0) std::memcpy(values.data(), xcb_get_property_value(reader), count * 4);
    return values;
}

std::optional<uint32_t> item(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    auto values = items(reply, type);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
}

std::optional<Bytes> bytes(const xcb_get_property_reply_t* reply, xcb_atom_t type, xcb_atom_t otherType) {
    if (reply == nullptr || reply->format != 8) return std::nullopt;
    if (reply->type != type && (otherType == XCB_ATOM_NONE || reply->type != otherType)) return std::nullopt;
    auto* reader = const_cast<xcb_get_property_reply_t*>(reply);
    const int length = xcb_get_property_value_length(reader);
    if (length < 0) return std::nullopt;
    const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reader));
    return Bytes(data, data + length);
}

std::string boundedUtf8(ByteView bytes, size_t maxBytes) {
    std::string text;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto scalar = utf8::decodeScalar(bytes, at);
        const size_t length = scalar ? scalar->length : sizeof utf8::replacementCharacter;
        if (text.size() + length > maxBytes) break;
        if (scalar) {
            text.append(reinterpret_cast<const char*>(bytes.data() + at), scalar->length);
            at += scalar->length;
        } else {
            text.append(reinterpret_cast<const char*>(utf8::replacementCharacter), sizeof utf8::replacementCharacter);
            ++at;
        }
    }
    return text;
}

std::string latin1ToUtf8(ByteView bytes, size_t maxBytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        const size_t length = byte < 0x80 ? 1 : 2;
        if (text.size() + length > maxBytes) break;
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

}  // namespace orvane::x11_property
