#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/ClientCapabilities.h"
#include "core/control/ControlMessage.h"
#include "core/control/StreamConfig.h"
#include "core/security/PairingCrypto.h"
#include "core/wire/PacketHeader.h"
#include "host/session/SessionTransport.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What the hello handler commits once the client proved the pairing secret.
struct HelloCommit {
    PairingCrypto crypto;
    std::string deviceName;
    ClientCapabilities capabilities;
    StreamConfig negotiatedConfig;
};

// What the control channel reaches of its session: the lifecycle's facts and
// the session key it reads before it frames, seals or decodes, the commit of a
// verified hello, the session's close, log and refusal log, the dispatcher a
// decoded message goes to, the replay check of sealed single-UDP datagrams,
// and the runtime, queues and transport it works on. The session implements
// it; a test fakes it.
//
// Every member may be called from any thread; none is called with the
// channel's lock held.
class ControlChannelPort {
  public:
    virtual ~ControlChannelPort() = default;

    // This port, owning the session behind it: what every closure the
    // channel hands to a queue, timer or transport holds weakly. Empty once
    // the session is going. The channel lives as long as that session.
    virtual std::weak_ptr<ControlChannelPort> weakSession() = 0;

    // One reading of the lifecycle's facts together with the session key.
    struct Lifecycle {
        bool isAuthenticated = false;
        bool isClosed = false;
        std::optional<PairingCrypto> crypto{};
    };
    virtual Lifecycle lifecycle() const = 0;
    virtual bool isAuthenticated() const = 0;
    virtual bool isClosed() const = 0;

    // Stores the key, the client and the negotiated configuration, marks the
    // session authenticated and stamps the client's activity, unless the
    // session is closed, displaced or already authenticated. False when
    // nothing was stored.
    virtual bool storeAuthentication(HelloCommit commit) = 0;

    // Ends the session with `reason`, its workspace kept for the grace
    // period and its owner told.
    virtual void close(std::string reason) = 0;
    virtual void log(const std::string& line) const = 0;
    // A refusal of the peer, to the host's refused peer log.
    virtual void logRefusal(std::string_view reason) const = 0;

    // A decoded message, to the session's dispatcher; on the control queue.
    virtual void dispatch(const ControlMessage& message) = 0;
    // The replay check of an opened single-UDP control datagram; one that
    // passes stamps the client's activity.
    virtual bool acceptFresh(const PacketHeader& header) = 0;
    // The session starts: shared services that follow the session started
    // last (the display manager's trace) turn to this one.
    virtual void followSharedTraces() = 0;

    virtual Runtime& runtime() = 0;
    virtual const std::shared_ptr<SerialQueue>& controlQueue() const = 0;
    // Where single-UDP replies are sent from.
    virtual const std::shared_ptr<SerialQueue>& mediaQueue() const = 0;
    virtual const SessionTransport& transport() const = 0;
};

}  // namespace orvane
