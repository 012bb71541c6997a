// Pairing over HTTP: a companion sends the PIN the client shows, its device
// ID and name and a fresh P-256 key; a right PIN pairs it and it gets the new
// secret sealed to that key.
//
// What wrong codes do to the PIN is KorvellPairingWindow's. Orphan pairings
// are closed here: the secret is sealed before anything is committed, so a
// seal that fails changes nothing, where pairing first would have swapped a
// working companion's secret for one nobody holds.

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
    switch (outcome.verdict.kind) {
        case KorvellPairingWindow::Verdict::Kind::expired:
            return KorvellHTTPResponse::errorResponse(403, "code expired");
        case KorvellPairingWindow::Verdict::Kind::invalidCode:
            return KorvellHTTPResponse::jsonResponse({{"ok", false},
                                                      {"error", "invalid code"},
                                                      {"attempts_remaining", outcome.verdict.remaining},
                                                      {"pin_rotated", outcome.verdict.rotated}},
                                                     403);
        case KorvellPairingWindow::Verdict::Kind::paired: break;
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
    const auto verdict = state_.pairing.check(pairing.code, now);
    switch (verdict.kind) {
        case KorvellPairingWindow::Verdict::Kind::expired: return {};
        case KorvellPairingWindow::Verdict::Kind::invalidCode:
            ++state_.rejectedPackets;
            if (verdict.rotated) effects.publish = true;
            return {.verdict = verdict};
        case KorvellPairingWindow::Verdict::Kind::paired: break;
    }
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    KorvellBridgePairedDevice record{.deviceID = pairing.deviceID,
                                     .deviceName = pairing.deviceName,
                                     .secretBase64 = pairing.secretBase64,
                                     .boundAt = seconds,
                                     .lastSeen = seconds};
    installDeviceLocked(std::move(record), pairing.udpKey, effects);
    saveDevicesLocked();
    effects.publish = true;
    return {.verdict = verdict, .udpPort = trackPortsLocked(track).second, .context = state_.remoteContext};
}

}  // namespace orvane
