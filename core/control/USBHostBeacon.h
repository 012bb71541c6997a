#pragma once

#include <cstdint>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// The first frame the host sends on every new USB device stream: it names the
// host and the USB stream protocol before any control message flows. Its JSON
// is one object with exactly the four keys below; readers need all four and
// accept any key order.
struct USBHostBeacon {
    static constexpr uint8_t currentProtocolVersion = 1;

    std::string hostID;    // the host's stable identifier
    std::string hostName;  // its display name
    std::string hostOS;    // operating-system family; the host writes "macOS"
    uint8_t protocolVersion = currentProtocolVersion;

    friend bool operator==(const USBHostBeacon&, const USBHostBeacon&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(USBHostBeacon);
}  // namespace json

}  // namespace orvane
