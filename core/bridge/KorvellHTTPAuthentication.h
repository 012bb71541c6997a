#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellHTTPRequest.h"
#include "core/bridge/KorvellHTTPResponse.h"

namespace orvane {

// A request that passed authentication: who signed it, with which secret,
// and its nonce exactly as received (absent when the header is missing; it
// may be empty).
struct KorvellAuthenticatedHTTP {
    std::string deviceID{};
    std::string secretBase64{};
    std::optional<std::string> nonce{};

    friend bool operator==(const KorvellAuthenticatedHTTP&, const KorvellAuthenticatedHTTP&) = default;
};

// What authentication needs of the bridge's state. Each call is one short
// step under the lock of whoever keeps that state; the signature check runs
// between them without any.
class KorvellAuthenticationState {
  public:
    virtual ~KorvellAuthenticationState() = default;
    // The stored secret of the paired device with exactly this ID.
    virtual std::optional<std::string> secretForDevice(std::string_view deviceID) = 0;
    // The nonce cache's answer (KorvellHTTPNonceCache::remember).
    virtual bool rememberHTTPNonce(std::string_view deviceID, std::string_view nonce, double nowSeconds) = 0;
    // Advances the device's lastSeen in memory; an unknown ID changes nothing.
    virtual void touchDevice(std::string_view deviceID, double nowSeconds) = 0;
};

// Turns the signing headers of a companion's request into an authenticated
// caller, or into nothing, never saying which check failed:
//   X-QX-Device, X-QX-TS, X-QX-Sig    required, not empty
//   X-QX-Nonce                        optional; present and not empty: one use only
//   X-QX-Body-SHA256                  optional; binds the body when present
// Header names match in any letter case. The device must be paired; the
// signature, body hash and clock (300 s either way) are checked by
// KorvellBridgeCrypto::verifyControlRequest; then the nonce is remembered
// and the device's lastSeen advanced. A request without a nonce is accepted
// unbound to any single use, as companions of the legacy form sign them.
struct KorvellHTTPAuthentication {
    KorvellHTTPAuthentication() = delete;

    [[nodiscard]] static std::optional<KorvellAuthenticatedHTTP> authenticate(const KorvellHTTPRequest& request,
                                                                              KorvellWallTime now,
                                                                              KorvellAuthenticationState& state);

    // Whether the request names a signer (X-QX-Sig or X-QX-Device, even
    // empty): a status request that does so must authenticate.
    [[nodiscard]] static bool claimsSigner(const KorvellHTTPRequest& request);

    // {"X-QX-Server-Proof": proof} for a request authenticated with a
    // non-empty nonce; empty otherwise, and when no proof can be made.
    [[nodiscard]] static KorvellHTTPHeaders serverProofHeaders(const std::optional<KorvellAuthenticatedHTTP>& auth);

    // 401 {"ok":false,"error":"unauthorized"}, with no proof.
    [[nodiscard]] static KorvellHTTPResponse unauthorizedResponse();
};

}  // namespace orvane
