#include "core/endpoints/OrvaneBeaconPayload.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane {

constexpr auto OrvaneBeaconPayload::fields() {
    return std::tuple{
        json::field("hostID", &OrvaneBeaconPayload::hostID),
        json::field("hostName", &OrvaneBeaconPayload::hostName),
        json::field("publicIPv6", &OrvaneBeaconPayload::publicIPv6),
        json::field("additionalIPv6s", &OrvaneBeaconPayload::additionalIPv6s),
        json::field("tailscaleIPv4", &OrvaneBeaconPayload::tailscaleIPv4),
        json::field("controlPort", &OrvaneBeaconPayload::controlPort),
        json::field("mediaPort", &OrvaneBeaconPayload::mediaPort),
        json::field("updatedAtEpoch", &OrvaneBeaconPayload::updatedAtEpoch),
    };
}

namespace json {
ORVANE_DEFINE_JSON_CODER(OrvaneBeaconPayload, FieldTableCoder<OrvaneBeaconPayload>)
}  // namespace json

}  // namespace orvane
