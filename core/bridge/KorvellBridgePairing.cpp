#include "core/bridge/KorvellBridgePairing.h"

#include <utility>

#include "core/bridge/KorvellBridgeConstants.h"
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

KorvellHTTPResponse pairedResponse(const std::string& deviceID, const KorvellBridgePairing::HostFacts& facts,
                                   const KorvellPairingSeal& seal) {
    const std::string displayName = facts.context.bridgeDisplayName();
    return KorvellHTTPResponse::jsonResponse(
        {{"ok", true},
         {"device_id", deviceID},
         {"mac_name", displayName},
         {"host_name", displayName},
         {"udp_port", facts.udpPort},
         {"protocol_version", Constants::protocolVersion},
         {"platform", facts.context.platformWireValue()},
         {"capabilities",
          Json::array({"trackpad", "keyboard", "shortcuts", "gamepad", "rumble", "windows", "clipboard"})},
         {"server_pub", seal.serverPubBase64},
         {"sealed_secret", seal.sealedSecretBase64}},
        200);
}

}  // namespace

KorvellBridgePairing::KorvellBridgePairing(int wrongPinsBeforeClosing, std::function<std::string()> makePin,
                                           Neighbours neighbours)
    : neighbours_(std::move(neighbours)), window_(wrongPinsBeforeClosing, std::move(makePin)) {}

void KorvellBridgePairing::openIfExpired(WallTime now) {
    std::lock_guard guard(lock_);
    if (window_.needsOwnerPin(now)) window_.makeOwnerPin(now);
}

std::string KorvellBridgePairing::makeOwnerPin(WallTime now) {
    std::lock_guard guard(lock_);
    window_.makeOwnerPin(now);
    return window_.pin();
}

KorvellBridgePairing::Pin KorvellBridgePairing::currentPin() const {
    std::lock_guard guard(lock_);
    return {.pin = window_.pin(), .expiresAt = window_.expiresAt()};
}

KorvellHTTPResponse KorvellBridgePairing::handlePairRequest(ByteView body, KorvellBridgeTrack track, WallTime now) {
    const auto parsed = json::parseJsonText(toString(body));
    if (!parsed || !parsed->is_object()) return KorvellHTTPResponse::errorResponse(400, "bad json");
    std::string deviceID = trimmedString(*parsed, "device_id");
    std::string deviceName = trimmedString(*parsed, "device_name");
    const std::string code = trimmedString(*parsed, "code");
    if (deviceName.empty()) deviceName = defaultDeviceName;
    const std::string clientPub = trimmedString(*parsed, "client_pub");
    if (deviceID.empty()) return KorvellHTTPResponse::errorResponse(400, "missing device_id");
    if (clientPub.empty() || !isClientKey(clientPub)) {
        neighbours_.countRejected();
        return KorvellHTTPResponse::errorResponse(400, "missing or invalid client_pub");
    }

    // The secret does not depend on the PIN check, so it is made and sealed
    // first; a wrong code simply throws the seal away.
    std::string secretBase64 = KorvellBridgeCrypto::generateSecretBase64();
    const auto key = KorvellBridgeCrypto::deriveUDPSessionKey(secretBase64);
    const auto seal = KorvellBridgeCrypto::sealPairingSecret(secretBase64, deviceID, code, clientPub);
    if (!key || !seal) {
        neighbours_.countRejected();
        return KorvellHTTPResponse::errorResponse(400, "ecdh seal failed");
    }

    KorvellPairingWindow::Verdict verdict;
    {
        std::lock_guard guard(lock_);
        verdict = window_.check(code, now);
    }
    switch (verdict.kind) {
        case KorvellPairingWindow::Verdict::Kind::expired:
            return KorvellHTTPResponse::errorResponse(403, "code expired");
        case KorvellPairingWindow::Verdict::Kind::invalidCode:
            neighbours_.countRejected();
            if (verdict.rotated) neighbours_.pinChanged();
            return KorvellHTTPResponse::jsonResponse({{"ok", false},
                                                      {"error", "invalid code"},
                                                      {"attempts_remaining", verdict.remaining},
                                                      {"pin_rotated", verdict.rotated}},
                                                     403);
        case KorvellPairingWindow::Verdict::Kind::paired: break;
    }
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    NewDevice device{.record = {.deviceID = deviceID,
                                .deviceName = std::move(deviceName),
                                .secretBase64 = std::move(secretBase64),
                                .boundAt = seconds,
                                .lastSeen = seconds},
                     .udpKey = *key};
    const HostFacts facts = neighbours_.registerDevice(std::move(device), track);
    return pairedResponse(deviceID, facts, *seal);
}

}  // namespace orvane
