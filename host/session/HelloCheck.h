#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "host/session/HelloNegotiation.h"

namespace orvane {

// Whether a hello proves the pairing secret: the one check every door uses,
// the TCP gate before anything is built for its connection and a USB or
// single-UDP session for its own hello.
//
// Checks, in order: nonce length; for a version-2 hello the clock skew
// (before the proof, so a stale hello costs no HMAC); the proof; then the
// nonce store, offered the nonce only once the proof verified, so a forged
// hello never consumes one and a verified one consumes it exactly once.
// Without a nonce store every hello is refused as a replay: accepting would
// leave replays unchecked.
struct HelloCheck {
    static constexpr size_t minimumNonceBytes = 16;

    // True when the nonce was not seen before (and is now remembered). The
    // hello's own time stamp (none for an unstamped hello) lets a store that
    // cannot save still vouch for hellos made since it loaded.
    using NonceAcceptor = std::function<bool(ByteView nonce, std::optional<int64_t> helloStampedAtMs)>;

    struct Inputs {
        std::string_view pairingSecret;
        int64_t nowWallMs = 0;  // the host's wall clock, ms since 1970
        const NonceAcceptor& acceptNonce;
    };

    // Nothing when the hello passed (its nonce is then used up); otherwise
    // why it was refused.
    [[nodiscard]] static std::optional<HelloRejection> check(const ControlMessage::Hello& hello, const Inputs& inputs);
};

}  // namespace orvane
