#pragma once

#include <functional>
#include <memory>

#include "platform/desktop/SystemEvent.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// A tap on the system's event stream. Dropping the last reference
// invalidates it.
class EventTap {
  public:
    virtual ~EventTap() = default;

    // Stops the deliveries: once it returns, the handler is never started
    // again, including for events already queued. Idempotent.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
    // A disabled tap sees nothing and lets every event pass unchanged. The
    // system disables a modifying tap by itself when its handler is too slow
    // or on user input, and tells the handler with a notice event
    // (tapDisabledByTimeout, tapDisabledByUserInput); the owner enables it
    // again.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

// Creates event taps. Every member may be called from any thread.
class EventTaps {
  public:
    using Handler = std::function<void(const SystemEvent&)>;
    // Runs synchronously on the platform's event thread for each event of
    // the mask and for the two disabled notices. It may change the event in
    // place (move it, above all); the changed event goes on down the stream.
    // It must not block and should not allocate: every pointer event of the
    // session passes through it.
    using ModifyingHandler = std::function<void(SystemEvent& event)>;

    virtual ~EventTaps() = default;

    // A listen-only tap for the event types in `mask`, each event handed to
    // `handler` as a task of `queue`, in the order the events happened. None
    // when the process may not watch input (it is not trusted for
    // accessibility).
    virtual std::shared_ptr<EventTap> createListenOnlyTap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                          Handler handler) = 0;

    // A modifying tap at the head of the session's stream: it sees physical
    // and posted events before any other tap and before the pointer moves.
    // Enabled when made. None without accessibility trust.
    virtual std::shared_ptr<EventTap> createSessionTap(SystemEventMask mask, ModifyingHandler handler) = 0;
};

}  // namespace orvane
