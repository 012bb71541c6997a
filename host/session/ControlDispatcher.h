#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/control/ControlMessage.h"
#include "host/session/ControlSenderRole.h"
#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/RequestHandlersInterface.h"
#include "host/session/SessionServices.h"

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
// It reaches its session through its roles, the engines and services, the
// hello handshake and the reliable layer through its Links, and the request
// handlers through their interface. The stream's state is the stream controller's: the dispatcher
// asks it, never reads it. On the control queue.
class ControlDispatcher {
  public:
    struct Parts {
        LifecycleRole& lifecycle;         // the guard and the activity stamp
        ControlSenderRole& control;       // heartbeats and the display list
        QueuesRole& queues;               // the clock, the stream executor, the semantic and main queues
        SessionEngines& engines;          // the stream, the workspace side, the input injector
        const SessionServices& services;  // whether an isolated seat exists
    };
    struct Links {
        // Each is required.
        // A hello, to the hello handshake.
        std::function<void(const ControlMessage::Hello&)> handleHello;
        // The client's round trip, to the single-UDP path's reliable layer
        // (nothing on other paths).
        std::function<void(double rttMs)> noteControlRoundTrip;
    };

    ControlDispatcher(Parts parts, Links links, RequestHandlersInterface& requests);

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

    // A session neither displaced nor closed notes that the client was heard
    // from now and returns true; otherwise nothing changes.
    bool noteClientMessage();

    const Parts parts_;
    const Links links_;
    RequestHandlersInterface& requests_;
};

}  // namespace orvane
