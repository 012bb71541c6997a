#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/RuntimeThread.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/ThreadSignal.h"
#include "platform/runtime/TimerSource.h"

namespace orvane {

// Everything a component needs to wait, order its work and keep time. No
// component reads a clock, sleeps or starts a thread by itself: it is handed a
// Runtime (or the queues, timers and clock made from one) at construction.
//
// - ThreadRuntime: real time, one thread per queue.
// - VirtualRuntime: virtual time; every queue, timer and runtime thread is
//   driven by the test (runUntilIdle(), advance()).
//
// The Runtime must outlive everything made from it. Every member may be called
// from any thread.
class Runtime {
  public:
    virtual ~Runtime() = default;

    virtual const Clock& clock() const = 0;

    // The queue of user-interface state changes (the "main thread").
    virtual std::shared_ptr<SerialQueue> mainQueue() = 0;

    virtual std::shared_ptr<SerialQueue> makeQueue(std::string label,
                                                   QualityOfService qos = QualityOfService::userInteractive) = 0;

    // A timer whose handler runs on `queue`; idle until scheduled.
    virtual std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<SerialQueue> queue) = 0;

    // Starts a named thread running `body` (for loops that pace work on their
    // own, such as the video pacers). The body waits only through a
    // ThreadSignal made by this runtime; see ThreadSignal.h for the loop shape.
    virtual std::unique_ptr<RuntimeThread> startThread(std::string name, std::function<void()> body) = 0;

    virtual std::shared_ptr<ThreadSignal> makeSignal() = 0;
};

}  // namespace orvane
