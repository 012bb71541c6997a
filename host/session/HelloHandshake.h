#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/control/ControlMessage.h"
#include "host/session/ControlChannel.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/HelloCheck.h"
#include "host/session/HelloNegotiation.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionActivation.h"
#include "host/session/SessionServices.h"
#include "host/session/TransportRole.h"

namespace orvane {

// The hello handler: decides whether the client holds the pairing secret
// (HelloCheck), refuses it with words the user can act on, or derives the
// session key, negotiates the first stream configuration, commits the session
// as authenticated and starts activation. Nothing else of the session
// (streams, requests, sealed control) runs before its commit.
//
// A TCP session is made only for a hello the server's gate already checked;
// it goes on from that hello (handleVerifiedHello) without checking it or
// offering its nonce again. USB and single-UDP sessions check their own.
//
// A refusal sends `authRejected` and closes the session 150 ms later, so the
// client can read the reason; nothing marks the session meanwhile, and a
// later hello is judged afresh. A key that cannot be derived closes at once.
//
// It keeps its facts in the session's state record (LifecycleRole) and hands
// the commit and activation on through its Links. On the control queue.
class HelloHandshake {
  public:
    static constexpr size_t minimumNonceBytes = HelloCheck::minimumNonceBytes;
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
    // A hello that already passed HelloCheck (its nonce used up): the session
    // goes on from it as from one it checked itself.
    void handleVerifiedHello(const ControlMessage::Hello& hello);

  private:
    bool isIgnored() const;
    std::optional<HelloRejection> verify(const ControlMessage::Hello& hello) const;
    void proceed(const ControlMessage::Hello& hello);
    void reject(HelloRejection rejection, const ControlMessage::Hello& hello);
    void openFallbackUDPConnection(const ControlMessage::Hello& hello);

    bool isTcp() const;
    // The owner's nonce store: true when the hello's nonce was not seen
    // before (and is now remembered); false for a replay, for a hello the
    // store cannot vouch for, and always without a store.
    bool acceptNonce(ByteView nonce, std::optional<int64_t> helloStampedAtMs) const;
    // The machine's primary physical IPv4 interface as a fallback connection
    // may be pinned to it; nothing without a path inspector or a resolver.
    std::optional<NetworkInterface> primaryPhysicalIPv4Interface() const;

    const Parts parts_;
    const Links links_;
};

}  // namespace orvane
