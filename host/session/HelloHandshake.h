#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "host/session/ControlChannel.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/HelloNegotiation.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionActivation.h"
#include "host/session/SessionServices.h"
#include "host/session/TransportRole.h"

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
// It keeps its facts in the session's state record (LifecycleRole) and hands
// the commit and activation on through its Links. On the control queue.
class HelloHandshake {
  public:
    static constexpr size_t minimumNonceBytes = 16;
    static constexpr size_t sessionSaltBytes = 32;
    static constexpr std::chrono::milliseconds rejectionCloseDelay{150};

    struct Parts {
        LifecycleRole& lifecycle;         // the flags, the client's address and path, the nonce store, the secret
        ControlSenderRole& control;       // the refusal
        QueuesRole& queues;               // the clock and the control queue
        TransportRole& transport;         // TCP: sealed control and a fallback UDP connection
        const SessionServices& services;  // codecs, the path inspector, the fallback connection's maker
    };
    // Where a verified hello goes on to; each is required.
    struct Links {
        // The control channel's commit (see ControlChannel::commitAuthentication).
        std::function<bool(HelloCommit commit)> commitAuthentication;
        // Hands the committed session to activation.
        std::function<void(ActivationRequest request)> activate;
    };

    HelloHandshake(Parts parts, Links links);

    void handleHello(const ControlMessage::Hello& hello);

  private:
    std::optional<HelloRejection> verify(const ControlMessage::Hello& hello) const;
    void reject(HelloRejection rejection, const ControlMessage::Hello& hello);
    void openFallbackUDPConnection(const ControlMessage::Hello& hello);

    bool isTcp() const;
    // The owner's nonce store: true when `nonce` was not seen before (and is
    // now remembered); false for a replay, and always without a store.
    bool acceptNonce(ByteView nonce) const;
    // The machine's primary physical IPv4 interface as a fallback connection
    // may be pinned to it; nothing without a path inspector or a resolver.
    std::optional<NetworkInterface> primaryPhysicalIPv4Interface() const;

    const Parts parts_;
    const Links links_;
};

}  // namespace orvane
