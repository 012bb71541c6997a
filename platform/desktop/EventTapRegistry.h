#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/EventTaps.h"
#include "platform/desktop/SystemEvent.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The event taps of the simulated desktop: which taps exist, which want an
// event, and how each gets it. Listening taps get a copy as a task of their
// queue; modifying taps run in place, newest first (each is inserted at the
// head), on the dispatching thread. It knows nothing of the scene: the model
// decides when an event happens and what it does. Every member may be called
// from any thread; none runs a handler under its own lock except deliver(),
// which only queues tasks.
class EventTapRegistry {
  public:
    std::shared_ptr<EventTap> addListener(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                          EventTaps::Handler handler);
    std::shared_ptr<EventTap> addSessionTap(SystemEventMask mask, EventTaps::ModifyingHandler handler);

    // Runs the enabled modifying taps that want the event, head first.
    void runSessionTaps(SystemEvent& event);
    // Queues the event to every enabled listener that wants it, in order.
    void deliver(const SystemEvent& event);
    // The system gives up on the modifying taps: each enabled one is
    // disabled and its handler gets the notice.
    void timeOutSessionTaps(SystemEventType notice, Point location);

  private:
    class Listener;
    class SessionTap;

    std::mutex mutex_;
    std::vector<std::weak_ptr<Listener>> listeners_;
    std::vector<std::weak_ptr<SessionTap>> sessionTaps_;  // head first
};

}  // namespace orvane
