#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The steps a client shows while it connects: which path it is trying and
// the final secure handshake, each with its capsule caption, its sentence and
// its place in the race of network paths.
enum class OVConnectPhase { usb, lan, ipv6, stun, punch, relay, handshake };

inline constexpr std::array<OVConnectPhase, 7> allOVConnectPhases = {
    OVConnectPhase::usb,   OVConnectPhase::lan,   OVConnectPhase::ipv6,     OVConnectPhase::stun,
    OVConnectPhase::punch, OVConnectPhase::relay, OVConnectPhase::handshake};

std::string_view toString(OVConnectPhase phase);  // the raw value: "usb" …
// Exactly the seven raw values: case-sensitive, no trimming.
std::optional<OVConnectPhase> ovConnectPhaseFromString(std::string_view raw);
std::string_view capsuleTitle(OVConnectPhase phase);
// Position among the five racing paths (local network first, relay last);
// none for USB and the handshake.
std::optional<int> raceIndex(OVConnectPhase phase);
// The sentence naming the computer being reached; the USB and local-network
// ones end with a space and take the noun unchanged. None for the handshake.
std::optional<std::string> explanation(OVConnectPhase phase, std::string_view noun);
// The phase a dialer's stage text names, by case-sensitive substring tests in
// this order: "STUN" and "信令" (stun), "打洞" (punch), "中继" (relay).
std::optional<OVConnectPhase> inferConnectPhase(std::optional<std::string_view> diagnosticStage);

}  // namespace orvane
