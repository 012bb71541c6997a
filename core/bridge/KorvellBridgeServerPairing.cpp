// Pairing over HTTP: a companion sends the PIN the client shows, its device
// ID and name and a fresh P-256 key; a right PIN pairs it and it gets the new
// secret sealed to that key.
//
// Two faults of the plain scheme are closed here:
//  - PIN guessing. Every fifth wrong code makes a new PIN, but without end a
//    stranger could guess through about 10^6 codes in minutes on a LAN. The
//    20th wrong code since the owner last made a PIN closes pairing: no PIN
//    is usable until the owner makes one (start, rotatePairingPin). That
//    rotation keeps the current expiry, so wrong codes never lengthen it.
//  - Orphan pairings. The secret is sealed before anything is committed: a
//    seal that fails changes nothing, where pairing first would have swapped
//    a working companion's secret for one nobody holds.

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"
#include "core/crypto/P256.h"

namespace orvane {

namespace {

namespace Constants = KorvellBridgeConstants;
using Json = json::Json;

constexpr std::string_view defaultDeviceName = "iPhone";

std::string trimmedString(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return std::string(trimmedWhitespaceAndNewlines(found->get_ref<const std::string&>()));
}

bool isClientKey(std::string_view base64) {
    const auto bytes = base64Decode(base64, Base64Alphabet::standard, true);
    return bytes && P256::PublicKey::fromX963(*bytes).has_value();
}

}  // namespace

KorvellHTTPResponse KorvellBridgeServer::handlePairRequest(ByteView body, KorvellBridgeTrack track, WallTime now) {
    const auto parsed = json::parseJsonText(toString(body));
    if (!parsed || !parsed->is_object()) return KorvellHTTPResponse::errorResponse(400, "bad json");
    NewPairing pairing{.deviceID = trimmedString(*parsed, "device_id"),
                       .deviceName = trimmedString(*parsed, "device_name"),
                       .code = trimmedString(*parsed, "code")};
    if (pairing.deviceName.empty()) pairing.deviceName = defaultDeviceName;
    const std::string clientPub = trimmedString(*parsed, "client_pub");
    if (pairing.deviceID.empty()) return KorvellHTTPResponse::errorResponse(400, "missing device_id");
    if (clientPub.empty() || !isClientKey(clientPub)) {
        countRejected();
        return KorvellHTTPResponse::errorResponse(400, "missing or invalid client_pub");
    }

    // The secret does not depend on the PIN check, so it is made and sealed
    // first; a wrong code simply throws the seal away.
    pairing.secretBase64 = KorvellBridgeCrypto::generateSecretBase64();
    const auto key = KorvellBridgeCrypto::deriveUDPSessionKey(pairing.secretBase64);
    const auto seal =
        KorvellBridgeCrypto::sealPairingSecret(pairing.secretBase64, pairing.deviceID, pairing.code, clientPub);
    if (!key || !seal) {
        countRejected();
        return KorvellHTTPResponse::errorResponse(400, "ecdh seal failed");
    }
    pairing.udpKey = *key;

    Effects effects;
    PairOutcome outcome;
    {
        std::lock_guard guard(lock_);
        effects.callbacks = state_.callbacks;
        outcome = checkPairingCodeLocked(pairing, track, now, effects);
    }
    deliver(effects);
    switch (outcome.kind) {
        case PairOutcome::Kind::expired: return KorvellHTTPResponse::errorResponse(403, "code expired");
        case PairOutcome::Kind::invalidCode:
            return KorvellHTTPResponse::jsonResponse({{"ok", false},
                                                      {"error", "invalid code"},
                                                      {"attempts_remaining", outcome.remaining},
                                                      {"pin_rotated", outcome.rotated}},
                                                     403);
        case PairOutcome::Kind::ok: break;
    }
    const std::string displayName = outcome.context.bridgeDisplayName();
    return KorvellHTTPResponse::jsonResponse(
        {{"ok", true},
         {"device_id", pairing.deviceID},
         {"mac_name", displayName},
         {"host_name", displayName},
         {"udp_port", outcome.udpPort},
         {"protocol_version", Constants::protocolVersion},
         {"platform", outcome.context.platformWireValue()},
         {"capabilities",
          Json::array({"trackpad", "keyboard", "shortcuts", "gamepad", "rumble", "windows", "clipboard"})},
         {"server_pub", seal->serverPubBase64},
         {"sealed_secret", seal->sealedSecretBase64}},
        200);
}

KorvellBridgeServer::PairOutcome KorvellBridgeServer::checkPairingCodeLocked(const NewPairing& pairing,
                                                                             KorvellBridgeTrack track, WallTime now,
                                                                             Effects& effects) {
    if (state_.pairingPin.empty() || state_.pairingClosed || now > state_.pairingExpiresAt) return {};
    if (!KorvellBridgeCrypto::constantTimeEqual(std::string_view(pairing.code), state_.pairingPin)) {
        ++state_.rejectedPackets;
        ++state_.wrongPinsSinceOwnerPin;
        PairOutcome wrong{.kind = PairOutcome::Kind::invalidCode,
                          .remaining = Constants::maxPairingAttempts - ++state_.pairingFailedAttempts};
        const bool closing = state_.wrongPinsSinceOwnerPin >= wrongPinsBeforePairingCloses_;
        if (wrong.remaining <= 0 || closing) {
            // Answered as any fifth wrong code, whether or not pairing closes.
            state_.pairingPin = KorvellBridgeCrypto::generatePairingPin();
            state_.pairingFailedAttempts = 0;
            wrong.remaining = 0;
            wrong.rotated = true;
            effects.publish = true;
        }
        if (closing) {
            state_.pairingClosed = true;
            state_.pairingExpiresAt = now;
        }
        return wrong;
    }

    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    KorvellBridgePairedDevice record{.deviceID = pairing.deviceID,
                                     .deviceName = pairing.deviceName,
                                     .secretBase64 = pairing.secretBase64,
                                     .boundAt = seconds,
                                     .lastSeen = seconds};
    installDeviceLocked(std::move(record), pairing.udpKey, effects);
    saveDevicesLocked();
    state_.pairingPin = KorvellBridgeCrypto::generatePairingPin();
    state_.pairingExpiresAt = now + pairingPinLifetime;
    state_.pairingFailedAttempts = 0;
    effects.publish = true;
    return {.kind = PairOutcome::Kind::ok, .udpPort = trackPortsLocked(track).second, .context = state_.remoteContext};
}

void KorvellBridgeServer::makeOwnerPinLocked(WallTime now) {
    state_.pairingPin = KorvellBridgeCrypto::generatePairingPin();
    state_.pairingExpiresAt = now + pairingPinLifetime;
    state_.pairingFailedAttempts = 0;
    state_.wrongPinsSinceOwnerPin = 0;
    state_.pairingClosed = false;
}

}  // namespace orvane
