#include "core/control/USBHostBeacon.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

Json JsonCoder<USBHostBeacon>::encode(const USBHostBeacon& beacon) {
    return ObjectWriter()
        .field("hostID", beacon.hostID)
        .field("hostName", beacon.hostName)
        .field("hostOS", beacon.hostOS)
        .field("protocolVersion", beacon.protocolVersion)
        .take();
}

Decoded<USBHostBeacon> JsonCoder<USBHostBeacon>::decode(const Json& json) {
    ObjectReader reader(json);
    USBHostBeacon beacon{.hostID = reader.required<std::string>("hostID"),
                         .hostName = reader.required<std::string>("hostName"),
                         .hostOS = reader.required<std::string>("hostOS"),
                         .protocolVersion = reader.required<uint8_t>("protocolVersion")};
    if (!reader.ok()) return reader.failure();
    return beacon;
}

}  // namespace orvane::json
