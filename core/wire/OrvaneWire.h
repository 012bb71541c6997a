#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::OrvaneWire {

// Protocol-wide constants shared by host and client.
inline constexpr uint16_t magic = 0x4F56;  // the bytes "OV"
inline constexpr uint8_t protocolVersion = 1;
inline constexpr uint16_t defaultControlPort = 9470;
inline constexpr uint16_t defaultMediaPort = 9471;
inline constexpr uint16_t defaultUSBPort = 9480;
inline constexpr std::string_view bonjourServiceType = "_orvane._tcp";
// UDP payload budgets: 1200 keeps a datagram under every LAN path MTU with
// room for IP and UDP headers; 1140 leaves a further 60 bytes for tunnels on
// wide-area paths.
inline constexpr int maxUDPPayloadBytes = 1200;
inline constexpr int wanUDPPayloadBytes = 1140;

}  // namespace orvane::OrvaneWire
