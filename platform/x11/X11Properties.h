#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// Reading window properties that X clients set. Every property is outside
// input: a value of the wrong type or format, a short list or a window that
// vanished reads as absent, and no read takes more than its cap.
namespace x11_property {

// Titles and names are cut to this many bytes of valid UTF-8.
inline constexpr size_t maxTextBytes = 4096;
// The longest list of 32-bit items read from one property (a client list of
// 65 536 windows is already far beyond any desktop).
inline constexpr uint32_t maxItems = 65'536;

// Asks for up to `maxLength32` 32-bit units of the property (any type).
xcb_get_property_cookie_t request(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                  uint32_t maxLength32 = maxItems);

// The 32-bit items of a reply whose type is `type`; none for another type
// or format.
std::optional<std::vector<uint32_t>> items(const xcb_get_property_reply_t* reply, xcb_atom_t type);
// The first item, as items() reads it.
std::optional<uint32_t> item(const xcb_get_property_reply_t* reply, xcb_atom_t type);
// The bytes of an 8-bit property of type `type` (or of either of two types).
std::optional<Bytes> bytes(const xcb_get_property_reply_t* reply, xcb_atom_t type,
                           xcb_atom_t otherType = XCB_ATOM_NONE);

// `bytes` as UTF-8 of at most `maxBytes` bytes: ill-formed sequences become
// U+FFFD, and the text is cut before the first character that would not fit.
std::string boundedUtf8(ByteView bytes, size_t maxBytes = maxTextBytes);
// Latin-1 (an ICCCM STRING) to UTF-8, bounded alike.
std::string latin1ToUtf8(ByteView bytes, size_t maxBytes = maxTextBytes);

}  // namespace x11_property

}  // namespace orvane
