// The request-signing half of KorvellBridgeCrypto: what a companion's HTTP
// request signature covers, its verification and the server proof.

#include <cmath>

#include <fmt/format.h>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/common/Base64.h"
#include "core/common/TextUtilities.h"
#include "core/crypto/Hmac.h"
#include "core/crypto/SecureMemory.h"
#include "core/crypto/Sha256.h"

namespace orvane {

namespace {

bool containsLineBreak(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

bool presentWithLineBreak(const std::optional<std::string_view>& text) { return text && containsLineBreak(*text); }

bool presentAndNotEmpty(const std::optional<std::string_view>& text) { return text && !text->empty(); }

// The HMAC-SHA256 of `message` under the decoded secret.
std::optional<Hmac::Code> signWithSecret(std::string_view secretBase64, std::string_view message) {
    auto secret = KorvellBridgeCrypto::decodeSecret(secretBase64);
    if (!secret) return std::nullopt;
    const Hmac::Code code = Hmac::sha256(*secret, asBytes(message));
    secureZero(*secret);
    return code;
}

std::optional<Bytes> decodeCode(std::string_view base64) {
    auto decoded = base64Decode(base64, Base64Alphabet::standard, true);
    if (!decoded || decoded->size() != Hmac::codeSize) return std::nullopt;
    return decoded;
}

}  // namespace

std::string KorvellBridgeCrypto::sha256Hex(ByteView bytes) { return toHex(Sha256::hash(bytes)); }

std::string KorvellBridgeCrypto::controlSigningMessage(const KorvellRequestFields& fields) {
    const std::string method = asciiUppercased(fields.method);
    if (!presentAndNotEmpty(fields.nonce) && !presentAndNotEmpty(fields.bodySHA256)) {
        return fmt::format("{}:{}:{}:{}", fields.deviceID, fields.timestamp, method, fields.pathAndQuery);
    }
    return fmt::format("v{}\n{}\n{}\n{}\n{}\n{}\n{}", KorvellBridgeConstants::protocolVersion, fields.deviceID,
                       fields.timestamp, method, fields.pathAndQuery, fields.nonce.value_or(""),
                       fields.bodySHA256.value_or(""));
}

std::expected<std::string, KorvellWireError> KorvellBridgeCrypto::signControlRequest(const KorvellRequestFields& fields,
                                                                                     std::string_view secretBase64) {
    const auto code = signWithSecret(secretBase64, controlSigningMessage(fields));
    if (!code) return std::unexpected(KorvellWireError::invalidSecret());
    return base64Encode(*code);
}

bool KorvellBridgeCrypto::verifyControlRequest(const KorvellReceivedRequest& request, std::string_view secretBase64,
                                               KorvellWallTime now, std::chrono::duration<double> maxSkew) {
    if (request.deviceID.empty() || request.timestampString.empty()) return false;
    const auto timestamp = parseDecimalInt64(request.timestampString);
    if (!timestamp) return false;
    if (!decodeSecret(secretBase64)) return false;
    const auto signature = decodeCode(request.signatureBase64);
    if (!signature) return false;
    if (containsLineBreak(request.deviceID) || containsLineBreak(request.method) ||
        containsLineBreak(request.pathAndQuery)) {
        return false;
    }
    if (presentWithLineBreak(request.nonce) || presentWithLineBreak(request.bodySHA256)) return false;
    if (presentAndNotEmpty(request.bodySHA256) &&
        !constantTimeEqual(asciiLowercased(*request.bodySHA256), sha256Hex(request.body))) {
        return false;
    }
    const auto expected = signWithSecret(secretBase64, controlSigningMessage({.deviceID = request.deviceID,
                                                                              .timestamp = *timestamp,
                                                                              .method = request.method,
                                                                              .pathAndQuery = request.pathAndQuery,
                                                                              .nonce = request.nonce,
                                                                              .bodySHA256 = request.bodySHA256}));
    if (!expected || !constantTimeEqual(*expected, *signature)) return false;
    const double nowSeconds = now.time_since_epoch().count();
    if (!std::isfinite(nowSeconds)) return false;
    return std::fabs(nowSeconds - static_cast<double>(*timestamp)) <= maxSkew.count();
}

std::optional<std::string> KorvellBridgeCrypto::signServerProof(std::string_view deviceID, std::string_view nonce,
                                                                std::string_view secretBase64) {
    if (deviceID.empty() || nonce.empty() || containsLineBreak(deviceID) || containsLineBreak(nonce)) {
        return std::nullopt;
    }
    const auto code = signWithSecret(secretBase64, fmt::format("{}\n{}\n{}", serverProofLabel, deviceID, nonce));
    if (!code) return std::nullopt;
    return base64Encode(*code);
}

bool KorvellBridgeCrypto::verifyServerProof(std::string_view deviceID, std::string_view nonce,
                                            std::string_view proofBase64, std::string_view secretBase64) {
    const auto expected = signServerProof(deviceID, nonce, secretBase64);
    if (!expected) return false;
    const auto received = base64Decode(proofBase64, Base64Alphabet::standard, true);
    if (!received) return false;
    const auto expectedBytes = base64Decode(*expected, Base64Alphabet::standard, true);
    return expectedBytes && constantTimeEqual(*received, *expectedBytes);
}

}  // namespace orvane
