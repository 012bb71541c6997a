#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "host/session/HelloHandshakePort.h"
#include "host/session/HelloNegotiation.h"

namespace orvane {

// The hello handler: decides whether the client holds the pairing secret,
// refuses it with words the user can act on, or derives the session key,
// negotiates the first stream configuration, commits the session as
// authenticated and starts activation. Nothing else of the session (streams,
// requests, sealed control) runs before its commit.
//
// Checks, in order: nonce length; for a version-2 hello the clock skew
// (before the proof, so a stale hello costs no HMAC); the proof; then the
// nonce store, offered the nonce only once the proof verified so that a
// forged hello never consumes one. A session without a nonce store refuses
// every hello as a replay: accepting would leave replays unchecked.
//
// A refusal sends `authRejected` and closes the session 150 ms later, so the
// client can read the reason; nothing marks the session meanwhile, and a
// later hello is judged afresh. A key that cannot be derived closes at once.
//
// It reaches its session only through its port. On the control queue.
class HelloHandshake {
  public:
    static constexpr size_t minimumNonceBytes = 16;
    static constexpr size_t sessionSaltBytes = 32;
    static constexpr std::chrono::milliseconds rejectionCloseDelay{150};

    explicit HelloHandshake(HelloHandshakePort& port);

    void handleHello(const ControlMessage::Hello& hello);

  private:
    std::optional<HelloRejection> verify(const ControlMessage::Hello& hello) const;
    void reject(HelloRejection rejection, const ControlMessage::Hello& hello);
    void openFallbackUDPConnection(const ControlMessage::Hello& hello);

    HelloHandshakePort& port_;
};

}  // namespace orvane
