#include "core/endpoints/EncryptedBeaconSync.h"

#include <fmt/format.h>

#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/common/TextUtilities.h"
#include "core/crypto/AeadCombined.h"
#include "core/crypto/Sha256.h"

namespace orvane {

namespace {

ByteView beaconTextBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

// A sealed box holds its nonce and tag and at least one byte of JSON.
constexpr size_t shortestBeaconBox = AeadCombined::overhead + 1;

}  // namespace

std::shared_ptr<EncryptedBeaconSync> EncryptedBeaconSync::make(Dependencies dependencies) {
    return std::shared_ptr<EncryptedBeaconSync>(new EncryptedBeaconSync(std::move(dependencies)));
}

EncryptedBeaconSync::EncryptedBeaconSync(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      queue_(dependencies_.runtime.makeQueue("com.orvane.beacon", QualityOfService::utility)) {}

Aead::Key EncryptedBeaconSync::deriveKey(std::string_view secretKeyBase64) {
    Sha256 hash;
    hash.update(beaconTextBytes(keyLabel));
    hash.update(beaconTextBytes(secretKeyBase64));
    return hash.finish();
}

std::expected<std::string, BeaconSealError> EncryptedBeaconSync::encrypt(const OrvaneBeaconPayload& payload,
                                                                         std::string_view secretKeyBase64) {
    const auto json = json::encodeText(payload);
    if (!json) return std::unexpected(BeaconSealError::encodingFailure);
    const auto box =
        AeadCombined::seal(Aead(AeadAlgorithm::aes256Gcm, deriveKey(secretKeyBase64)), beaconTextBytes(*json));
    if (!box) return std::unexpected(BeaconSealError::cipherFailure);
    return std::string(versionPrefix) + base64Encode(*box) + "\n";
}

std::optional<OrvaneBeaconPayload> EncryptedBeaconSync::decrypt(std::string_view text,
                                                                std::string_view secretKeyBase64) {
    std::string_view file = trimmedWhitespaceAndNewlines(text);
    if (!file.starts_with(versionPrefix)) return std::nullopt;
    file.remove_prefix(versionPrefix.size());
    const auto box = base64Decode(file);
    if (!box || box->size() < shortestBeaconBox) return std::nullopt;
    const auto json = AeadCombined::open(Aead(AeadAlgorithm::aes256Gcm, deriveKey(secretKeyBase64)), *box);
    if (!json) return std::nullopt;
    auto payload = json::decodeText<OrvaneBeaconPayload>(
        std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    if (!payload) return std::nullopt;
    return std::move(*payload);
}

std::string EncryptedBeaconSync::changeSignature(const HostEndpointRecord& record) {
    std::string additional;
    for (const auto& address : record.additionalIPv6s.value_or(std::vector<std::string>{})) {
        if (!additional.empty()) additional += ',';
        additional += address;
    }
    std::string secretDigest;
    for (uint8_t byte : Sha256::hash(beaconTextBytes(record.secretKeyBase64))) {
        secretDigest += fmt::format("{:02x}", byte);
    }
    return fmt::format("{}|{}|{}|{}|{}|{}|{}", record.hostID, record.publicIPv6.value_or(""), additional,
                       record.tailscaleIPv4.value_or(""), record.controlPort, record.mediaPort, secretDigest);
}

}  // namespace orvane
