#pragma once

#include <functional>
#include <memory>

#include "platform/desktop/PointerEvent.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// A listen-only tap: it sees pointer events, physical and synthetic, and
// cannot change or drop them. Dropping the last reference invalidates it.
class EventTap {
  public:
    virtual ~EventTap() = default;

    // Stops the deliveries: once it returns, the handler is never started
    // again, including for events already queued. Idempotent.
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// Creates event taps. Every member may be called from any thread.
class EventTaps {
  public:
    using Handler = std::function<void(const PointerEvent&)>;

    virtual ~EventTaps() = default;

    // A listen-only tap for the event types in `mask`, each event handed to
    // `handler` as a task of `queue`, in the order the events happened. None
    // when the process may not watch input (it is not trusted for
    // accessibility).
    virtual std::shared_ptr<EventTap> createListenOnlyTap(PointerEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                          Handler handler) = 0;
};

}  // namespace orvane
