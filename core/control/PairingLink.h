#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"

// The text steps of the pairing link "orvane://pair?d=<payload>", kept apart from the
// record so that each can be tested on its own. HostEndpointRecord::toPairingURI and
// fromPairingURI put them together with the record's JSON.
namespace orvane::PairingLink {

inline constexpr std::string_view prefix = "orvane://pair?d=";
inline constexpr std::string_view scheme = "orvane";
inline constexpr std::string_view payloadItemName = "d";

// base64url without padding (RFC 4648 section 5).
std::string encodePayload(ByteView bytes);

// The payload text as a reader takes it: "-" and "_" become "+" and "/", "=" is added up
// to a multiple of 4, then strict standard base64 is decoded. A length of 4n+1 (three
// "=" needed) never decodes.
std::optional<Bytes> decodePayload(std::string_view text);

// The percent-decoded value of the first query item named exactly "d" of a link whose
// scheme is "orvane" in any case; the link is trimmed of blanks first. Host and path
// are not examined. Nothing when the text is not a well-formed URL, the scheme
// differs, or there is no query, no such item, or an empty value.
std::optional<std::string> payloadParameter(std::string_view link);

}  // namespace orvane::PairingLink
