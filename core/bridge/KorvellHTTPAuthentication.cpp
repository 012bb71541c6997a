#include "core/bridge/KorvellHTTPAuthentication.h"

#include "core/bridge/KorvellBridgeConstants.h"

namespace orvane {

namespace {

namespace Constants = KorvellBridgeConstants;

const std::string* nonEmptyHeader(const KorvellHTTPRequest& request, std::string_view name) {
    const std::string* value = request.header(name);
    return value && !value->empty() ? value : nullptr;
}

std::optional<std::string_view> optionalHeader(const KorvellHTTPRequest& request, std::string_view name) {
    const std::string* value = request.header(name);
    if (!value) return std::nullopt;
    return std::string_view(*value);
}

}  // namespace

std::optional<KorvellAuthenticatedHTTP> KorvellHTTPAuthentication::authenticate(const KorvellHTTPRequest& request,
                                                                                KorvellWallTime now,
                                                                                KorvellAuthenticationState& state) {
    const std::string* deviceID = nonEmptyHeader(request, Constants::headerDevice);
    const std::string* timestamp = nonEmptyHeader(request, Constants::headerTimestamp);
    const std::string* signature = nonEmptyHeader(request, Constants::headerSignature);
    if (!deviceID || !timestamp || !signature) return std::nullopt;
    const auto nonce = optionalHeader(request, Constants::headerNonce);
    const auto bodySHA256 = optionalHeader(request, Constants::headerBodySHA256);

    auto secret = state.secretForDevice(*deviceID);
    if (!secret) return std::nullopt;
    const KorvellReceivedRequest received{.deviceID = *deviceID,
                                          .timestampString = *timestamp,
                                          .method = request.method,
                                          .pathAndQuery = request.pathAndQuery,
                                          .signatureBase64 = *signature,
                                          .body = request.body,
                                          .nonce = nonce,
                                          .bodySHA256 = bodySHA256};
    const std::chrono::duration<double> maxSkew(Constants::hmacMaxSkewSeconds);
    if (!KorvellBridgeCrypto::verifyControlRequest(received, *secret, now, maxSkew)) return std::nullopt;

    const double nowSeconds = now.time_since_epoch().count();
    if (nonce && !nonce->empty() && !state.rememberHTTPNonce(*deviceID, *nonce, nowSeconds)) return std::nullopt;
    state.touchDevice(*deviceID, nowSeconds);
    return KorvellAuthenticatedHTTP{.deviceID = *deviceID,
                                    .secretBase64 = std::move(*secret),
                                    .nonce = nonce ? std::optional<std::string>(*nonce) : std::nullopt};
}

bool KorvellHTTPAuthentication::claimsSigner(const KorvellHTTPRequest& request) {
    return request.header(Constants::headerSignature) || request.header(Constants::headerDevice);
}

KorvellHTTPHeaders KorvellHTTPAuthentication::serverProofHeaders(const std::optional<KorvellAuthenticatedHTTP>& auth) {
    if (!auth || !auth->nonce || auth->nonce->empty()) return {};
    auto proof = KorvellBridgeCrypto::signServerProof(auth->deviceID, *auth->nonce, auth->secretBase64);
    if (!proof) return {};
    return {{std::string(Constants::headerServerProof), std::move(*proof)}};
}

KorvellHTTPResponse KorvellHTTPAuthentication::unauthorizedResponse() {
    return KorvellHTTPResponse::errorResponse(401, "unauthorized");
}

}  // namespace orvane
