#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/control/ControlMessage.h"
#include "host/session/ControlDispatcherPort.h"
#include "host/session/RequestHandlersInterface.h"

namespace orvane {

// How the dispatcher takes one case of ControlMessage.
enum class ControlRoute {
    open,          // no session check (hello, heartbeat, and updateStreamConfig, which logs first)
    guarded,       // only while the session is authenticated, open and not displaced
    hostToClient,  // a case only the host sends: dropped
    unhandled,     // the host has no handler (setTaskbarAutoHide): dropped
};

std::string_view toString(ControlRoute route);

// The one entry for every decoded control message, whatever the transport.
// A displaced or closed session takes nothing; otherwise every message,
// taken or not, stamps the client's activity first. Then one table, built
// from the list of the 52 cases so that none can be missed, says how each is
// taken: most need the session check; host-to-client cases and
// setTaskbarAutoHide are dropped. Nothing dropped is answered or logged.
//
// Inline work stays short; everything longer goes to the semantic or file
// queue, the stream executor or a completion chain, holding the session
// weakly. Client feedback is the one case that holds the state lock across
// the bitrate controller and the pacer's sample (state lock first).
//
// It reaches its session only through its port, and the request handlers
// through their interface. On the control queue.
class ControlDispatcher {
  public:
    ControlDispatcher(ControlDispatcherPort& port, RequestHandlersInterface& requests);

    void handleControlMessage(const ControlMessage& message);

    // The route of each case, in declaration order.
    static ControlRoute route(size_t caseIndex);

    // The session check every guarded case applies.
    bool passesGuard() const;
    // The client streams the isolated seat and the session has its manager.
    bool isSeatMode() const;

    // One handler per case that is taken; the table calls them.
    template <class Case>
    void on(const Case& message);

  private:
    void handleClientFeedback(const ControlMessage::ClientFeedback& feedback);

    ControlDispatcherPort& port_;
    RequestHandlersInterface& requests_;
};

}  // namespace orvane
