#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/BlockingQueue.h"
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
// Waiting. A task of an ordinary queue never blocks: it waits by scheduling
// (asyncAfter, a timer, a completion posted back to its queue). Work that must
// pause in the middle (settle pauses, polls, a job that awaits other queues
// one step after another) runs on a blocking queue instead, whose tasks may
//   - sleep:                 queue->sleepFor(290ms)
//   - wait on a signal:      signal->waitFor(2s), signal->waitUntil(deadline)
//   - wait for a value:      WaitableValue<T>::waitFor / waitUntil, delivered
//                            once from any queue or thread (a completion).
// Every wait takes a std::chrono duration or a MonotonicTime deadline, runs on
// the runtime's clock (virtual time on a VirtualRuntime, moved by advance())
// and ends early with `stopped` (a sleep with false) once the runtime is being
// destroyed; the task then returns. A sync with a time limit is a post and a
// wait for its result:
//
//   auto reply = std::make_shared<WaitableValue<Config>>(runtime);
//   engineQueue->async([reply, engine] { reply->deliver(engine->config()); });
//   std::expected<Config, WaitResult> config = reply->waitFor(2s);  // timedOut?
//
// Waiting from a task of an ordinary queue, also through a sync onto one, is
// a programming error (ORVANE_CHECK) on both runtimes.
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

    // A serial queue whose tasks may sleep and wait (see above and
    // BlockingQueue.h). ThreadRuntime runs it like any queue, on a thread of
    // its own, with real waits. VirtualRuntime runs it on a runtime thread of
    // its own, so its waits are virtual: a task that sleeps 290 ms returns
    // exactly when advance() passes 290 ms, and its tasks keep their place in
    // the runtime's one deterministic order with every other queue and timer.
    virtual std::shared_ptr<BlockingQueue> makeBlockingQueue(
        std::string label, QualityOfService qos = QualityOfService::userInteractive) = 0;

    // A timer whose handler runs on `queue`; idle until scheduled.
    virtual std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<SerialQueue> queue) = 0;

    // Starts a named thread running `body` (for loops that pace work on their
    // own, such as the video pacers). The body waits only through a
    // ThreadSignal made by this runtime; see ThreadSignal.h for the loop shape.
    virtual std::unique_ptr<RuntimeThread> startThread(std::string name, std::function<void()> body) = 0;

    virtual std::shared_ptr<ThreadSignal> makeSignal() = 0;

    // Runs body(0) … body(count − 1) and returns when every call has
    // returned; each index runs exactly once. ThreadRuntime runs them on the
    // calling thread and on up to width − 1 worker threads at once, in no
    // fixed order; the workers are kept for later calls. The width may exceed
    // the number of cores: iterations that wait on other apps overlap their
    // waits. VirtualRuntime runs them one after another, in index order, on
    // the calling thread, so a test sees one deterministic order.
    //
    // The call itself waits only for its own iterations, so it may be made
    // from any queue or thread, also from inside an iteration. The body must
    // not wait on the queue the call was made from.
    virtual void concurrentPerform(std::size_t count, std::size_t width,
                                   const std::function<void(std::size_t index)>& body) = 0;

    // concurrentPerform() over the count that prepare() returns, prepare()
    // running first on the calling thread. ThreadRuntime already wakes a
    // helper while prepare() runs, so that the wake-up overlaps the
    // preparation (reading what the iterations will work on) rather than
    // delaying the iterations. The iterations may read what prepare() wrote.
    virtual void concurrentPerformAfter(std::size_t width, const std::function<std::size_t()>& prepare,
                                        const std::function<void(std::size_t index)>& body) {
        concurrentPerform(prepare(), width, body);
    }
};

}  // namespace orvane
