#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/session/HostSessionInterface.h"
#include "host/session/SessionState.h"

namespace orvane {

// What a session is called and what it was made with; fixed at construction.
struct SessionIdentity {
    std::string sessionID{};
    std::string hostName{};
    std::string pairingSecret{};  // the proof and the session key come from it; never logged
    uint16_t mediaPort = 0;       // the host's media port; 0 for any
};

// A session's life as its components see it: whether it is live, its one
// close, its log, its owner and name, the weak self every queued closure
// holds, and its state record (SessionState), which it lends under the
// session's state lock to the components that keep their facts in it (the
// handshake, activation, close, snapshots, the reply path, the USB binding,
// ingress and the control channel's commit).
//
// Locks: lendState is the only way to the session's state lock, and its
// function must not send, seal, decode, wait or call back; isLive reads the
// lifecycle as last published and takes no lock. A stream job never calls
// lendState: what the stream reads of the session is published for it.
// Every other member may be called from any thread, never inside lendState.
class LifecycleRole {
  public:
    virtual ~LifecycleRole() = default;

    // The session, held weakly by work queued for later; empty once it is
    // going. Whoever locks it may use every role and engine of the session.
    virtual std::weak_ptr<LifecycleRole> weakSession() = 0;

    // Runs `function(state)` under the session's state lock.
    virtual void lendState(const std::function<void(SessionState&)>& function) = 0;
    // The same for a function that returns a value (one with a default),
    // which it hands back.
    template <class F>
    requires(!std::is_void_v<std::invoke_result_t<F&, SessionState&>>) auto withState(F&& function) {
        std::invoke_result_t<F&, SessionState&> result{};
        lendState([&](SessionState& state) { result = function(state); });
        return result;
    }

    // Authenticated, not closed, not displaced.
    virtual bool isLive() const = 0;
    // The client was heard from now (the monotonic clock).
    virtual void noteClientActivity() = 0;
    // Ends the session with `reason`, its workspace kept for the grace
    // period and its owner told.
    virtual void close(std::string reason) = 0;
    // One line to the owner's log.
    virtual void log(const std::string& line) const = 0;
    // A refusal of the peer, to the host's refused peer log.
    virtual void logRefusal(std::string_view reason) const = 0;

    // The session object its owner holds; null once it is gone.
    virtual std::shared_ptr<HostSessionInterface> owner() const = 0;
    virtual const SessionIdentity& identity() const = 0;
};

}  // namespace orvane
