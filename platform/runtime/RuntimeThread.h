#pragma once

#include <string>

namespace orvane {

// A named thread started through Runtime::startThread. The handle joins: its
// destructor waits for the thread's body to return, so the body must be told to
// stop first (set a stop flag, then notify the ThreadSignal it waits on).
//
// On a VirtualRuntime, join() runs the thread's remaining work at once; the
// thread must be able to finish without virtual time moving (it has been
// notified, or is not waiting). Joining a virtual thread that still waits for a
// deadline or an unsent notify is a programming error and aborts.
class RuntimeThread {
  public:
    virtual ~RuntimeThread() = default;

    virtual const std::string& name() const = 0;

    // Waits for the body to return. Idempotent. Never call it from the thread
    // itself.
    virtual void join() = 0;
};

}  // namespace orvane
