#pragma once

#include <asio.hpp>
#include <mutex>
#include <utility>

namespace orvane {

// The io_context of a NetIo, and the gate in front of it.
//
// Every object made on it holds it, so that its sockets close before the
// context goes; such an object may outlive the NetIo. A handler left queued in
// a context nobody runs any more would hold its object, and through it the
// context, for good. So once the NetIo has shut the context down, nothing is
// queued in it any more: work posted from outside its handlers goes through
// post() (refused from then on) or postOrRun() (run on the caller's thread
// from then on), and the shutdown destroys every handler still waiting.
class NetContext : public asio::io_context {
  public:
    // Posts `handler` to `executor`, or returns false, leaving `handler`
    // untouched, once the context was shut down.
    template <typename Executor, typename Handler>
    bool post(const Executor& executor, Handler&& handler) {
        std::lock_guard guard(mutex_);
        if (shutDown_) return false;
        asio::post(executor, std::forward<Handler>(handler));
        return true;
    }

    // For closing work, which must be done either way: posts `task` to
    // `executor`, or runs it here once the context was shut down. Tasks run
    // here are serialised with each other and with the shutdown, which takes
    // the place of the strand: no thread runs the context's handlers then.
    template <typename Executor, typename Task>
    void postOrRun(const Executor& executor, Task task) {
        std::lock_guard guard(mutex_);
        if (!shutDown_) {
            asio::post(executor, std::move(task));
            return;
        }
        task();
    }

    // Runs `task` here, serialised with shutDown() and the tasks postOrRun()
    // runs here. Every object made on the context closes its sockets,
    // descriptors and timers through this in its destructor, since its last
    // owner may let go on any thread: a close deregisters from the reactor,
    // whose shutdown walks its descriptors and timers without a lock, so a
    // close at the same time would leave one of them freed twice.
    template <typename Task>
    void serialised(Task task) {
        std::lock_guard guard(mutex_);
        task();
    }

    // For tasks run by postOrRun(): whether they run here, with no context.
    bool isShutDown() {
        std::lock_guard guard(mutex_);
        return shutDown_;
    }

    // For the NetIo, once no thread runs the context: runs the work that is
    // ready (objects cancelled just before close their sockets here), then
    // destroys every handler still waiting, operations still pending included.
    // Sockets that outlive this only close their descriptors.
    void shutDown() {
        std::lock_guard guard(mutex_);
        shutDown_ = true;
        restart();
        poll();
        asio::execution_context::shutdown();
    }

  private:
    // Recursive: handlers run by shutDown(), and tasks run by postOrRun(),
    // may post or close other objects in turn.
    std::recursive_mutex mutex_;
    bool shutDown_ = false;  // guarded by mutex_
};

}  // namespace orvane
