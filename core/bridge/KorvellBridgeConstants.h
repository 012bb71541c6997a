#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

// The numbers and names the companion bridge shares with the companion
// controller app. The key-derivation labels are not here: they belong to
// KorvellBridgeCrypto, the one place that uses them.
namespace KorvellBridgeConstants {

// UDP frame header: "QX", then the version (see KorvellFrameHeader).
inline constexpr uint8_t wireMagic0 = 0x51;  // "Q"
inline constexpr uint8_t wireMagic1 = 0x58;  // "X"
inline constexpr uint8_t wireVersion = 2;    // the only version accepted

// Version of the companion HTTP API; also the first line of a signed request's
// message ("v2.1") and what the API documents and Bonjour records report.
inline constexpr std::string_view protocolVersion = "2.1";
inline constexpr int protocolRevision = 2;

inline constexpr int frameHeaderBytes = 19;
inline constexpr int poly1305TagBytes = 16;
// A frame with an empty payload: 19 + 16 = 35.
inline constexpr int minimumFrameBytes = frameHeaderBytes + poly1305TagBytes;
// A pairing secret before base64 (44 characters after).
inline constexpr int secretByteLength = 32;

// Largest distance between a signed request's timestamp and our clock.
inline constexpr double hmacMaxSkewSeconds = 300.0;
inline constexpr double pairingTTLSeconds = 300.0;
// Failed PIN entries after which the PIN is rotated.
inline constexpr int maxPairingAttempts = 5;

// Each dev port is the release port plus 10.
inline constexpr uint16_t releaseTCPPort = 19801;
inline constexpr uint16_t releaseUDPPort = 19802;
inline constexpr uint16_t devTCPPort = 19811;
inline constexpr uint16_t devUDPPort = 19812;

inline constexpr std::string_view releaseBonjourTCP = "_korvell._tcp";
inline constexpr std::string_view releaseBonjourUDP = "_korvell-udp._udp";
inline constexpr std::string_view devBonjourTCP = "_korvell-dev._tcp";
inline constexpr std::string_view devBonjourUDP = "_korvell-dev-udp._udp";

inline constexpr std::string_view releasePairingScheme = "korvell";
inline constexpr std::string_view devPairingScheme = "korvell-dev";

// Nonce direction prefixes, big-endian "QXC2" (companion to bridge) and
// "QXS2" (bridge to companion): under the one key both ends share, they keep
// the two directions from ever forming the same nonce.
inline constexpr uint32_t clientToServerSalt = 0x51584332;
inline constexpr uint32_t serverToClientSalt = 0x51585332;

inline constexpr std::string_view headerDevice = "X-QX-Device";
inline constexpr std::string_view headerTimestamp = "X-QX-TS";
inline constexpr std::string_view headerSignature = "X-QX-Sig";
inline constexpr std::string_view headerNonce = "X-QX-Nonce";
inline constexpr std::string_view headerBodySHA256 = "X-QX-Body-SHA256";
inline constexpr std::string_view headerServerProof = "X-QX-Server-Proof";

}  // namespace KorvellBridgeConstants

}  // namespace orvane
