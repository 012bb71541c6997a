#include "core/control/PairingLink.h"

#include <algorithm>

#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"
#include "core/common/UrlComponents.h"
#include "core/control/HostEndpointRecord.h"

namespace orvane {

namespace PairingLink {

std::string encodePayload(ByteView bytes) { return base64Encode(bytes, Base64Alphabet::url, /*padded=*/false); }

std::optional<Bytes> decodePayload(std::string_view text) {
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64Decode(standard, Base64Alphabet::standard, /*requirePadding=*/true);
}

std::optional<std::string> payloadParameter(std::string_view link) {
    auto url = UrlComponents::parse(trimmedWhitespaceAndNewlines(link));
    if (!url || asciiLowercased(url->scheme) != scheme) return std::nullopt;
    for (UrlQueryItem& item : url->queryItems()) {
        if (item.name != payloadItemName) continue;
        if (!item.value || item.value->empty()) return std::nullopt;
        return std::move(*item.value);
    }
    return std::nullopt;
}

}  // namespace PairingLink

std::string HostEndpointRecord::toPairingURI() const {
    auto text = json::encodeJsonText(encodeHostEndpointRecord(*this, /*dateEpochOffsetSeconds=*/0));
    if (!text) return "";
    return std::string(PairingLink::prefix) + PairingLink::encodePayload(asBytes(*text));
}

std::optional<HostEndpointRecord> HostEndpointRecord::fromPairingURI(std::string_view link) {
    auto payload = PairingLink::payloadParameter(link);
    if (!payload) return std::nullopt;
    auto bytes = PairingLink::decodePayload(*payload);
    if (!bytes) return std::nullopt;
    auto parsed = json::parseJsonText(toString(*bytes));
    if (!parsed) return std::nullopt;
    auto record = decodeHostEndpointRecord(*parsed, /*dateEpochOffsetSeconds=*/0);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace orvane
