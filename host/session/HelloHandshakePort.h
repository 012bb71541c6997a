#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "host/session/ControlChannelPort.h"
#include "host/session/SessionActivation.h"
#include "host/session/SessionServices.h"
#include "host/session/SessionStateLender.h"
#include "platform/net/NetworkPath.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// What the hello handler reaches of its session: its state record (the
// flags, the client's address and path, the fallback UDP connection), the
// pairing secret and the owner's nonce store, the host's codecs, messages
// and close, the control channel's commit, activation, and what a fallback
// UDP connection is made with. The session implements it; a test fakes it.
//
// Every member may be called from any thread; none inside lendState.
class HelloHandshakePort : public SessionStateLender {
  public:
    // This port owning the session, held weakly by work queued for later.
    virtual std::weak_ptr<HelloHandshakePort> weakSession() = 0;
    virtual const Clock& clock() const = 0;
    virtual const std::shared_ptr<SerialQueue>& controlQueue() const = 0;

    // The pairing secret the proof and the session key come from; never logged.
    virtual const std::string& pairingSecret() const = 0;
    // The owner's nonce store: true when `nonce` was not seen before (and is
    // now remembered); false for a replay, and always without a store.
    virtual bool acceptNonce(ByteView nonce) = 0;
    // The codecs the host encodes in hardware, in its order of preference.
    virtual std::vector<VideoCodecType> hostCodecs() const = 0;
    // Whether the client came over TCP (the one transport with sealed
    // control frames and a fallback UDP connection).
    virtual bool isTcp() const = 0;

    virtual void sendControl(const ControlMessage& message) = 0;
    // The same, on the control queue the caller already runs on.
    virtual void sendControlImmediately(const ControlMessage& message) = 0;
    // Ends the session with `reason`, its workspace kept for the grace
    // period and its owner told.
    virtual void close(std::string reason) = 0;
    // A refusal of the peer, to the host's refused peer log.
    virtual void logRefusal(std::string_view reason) const = 0;

    // The control channel's commit (see ControlChannel::commitAuthentication).
    virtual bool commitAuthentication(HelloCommit commit) = 0;
    // Hands the committed session to activation.
    virtual void activate(ActivationRequest request) = 0;

    // The machine's primary physical IPv4 interface as a fallback connection
    // may be pinned to it; nothing without a path inspector or a resolver.
    virtual std::optional<NetworkInterface> primaryPhysicalIPv4Interface() = 0;
    // A started fallback UDP connection for `request`; null when the host
    // makes none.
    virtual std::shared_ptr<UdpFlow> makeFallbackUDPConnection(const FallbackUDPRequest& request) = 0;
};

}  // namespace orvane
