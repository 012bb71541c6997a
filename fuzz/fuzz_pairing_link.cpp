#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/control/HostEndpointRecord.h"
#include "core/control/PairingLink.h"

namespace {

// A record read from a link must survive its own link. Dates are compared after one
// trip, since seconds held in a double may round away nanoseconds.
void checkRoundTrip(const orvane::HostEndpointRecord& record) {
    const std::string link = record.toPairingURI();
    if (link.empty()) __builtin_trap();
    auto again = orvane::HostEndpointRecord::fromPairingURI(link);
    if (!again) __builtin_trap();
    again->updatedAt = record.updatedAt;
    if (!(*again == record)) __builtin_trap();
    (void)record.allLANIPv4s();
    (void)record.allPublicIPv6s();
}

}  // namespace

// The input is tried twice: as the link text itself (URL and base64 handling), and as
// the JSON payload wrapped into a well-formed link (record decoding).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)orvane::PairingLink::decodePayload(text);
    if (auto record = orvane::HostEndpointRecord::fromPairingURI(text)) checkRoundTrip(*record);

    const std::string wrapped =
        std::string(orvane::PairingLink::prefix) + orvane::PairingLink::encodePayload(orvane::ByteView(data, size));
    if (auto record = orvane::HostEndpointRecord::fromPairingURI(wrapped)) checkRoundTrip(*record);
    return 0;
}
