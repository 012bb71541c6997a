#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The queue a network object's handlers run on, and the gate that stops them.
// Every handler call goes through post(): the task checks the gate right
// before it runs, so once close() has returned no posted handler starts (one
// that had already started when close() was called from another thread
// finishes). Used by every listener, connection, flow and monitor of this
// library, real or in memory.
//
// Handlers themselves are released through releaseOnQueue(): it runs after
// every handler already started on the queue, so a handler is never destroyed
// while it runs. All members may be called from any thread.
class HandlerQueue {
  public:
    // Binds the queue; the first call wins (objects start once).
    void bind(std::shared_ptr<SerialQueue> queue);
    bool isBound() const;
    // Forgets the queue so that a new user may bind its own: a stream handed
    // from one owner to another. Tasks posted before stay on the old queue;
    // tasks posted until the next bind() are dropped.
    void unbind();

    // Posts `task` behind the gate; nothing when unbound or closed.
    void post(std::function<void()> task);

    // After this returns, no task posted through post() starts.
    void close();
    bool isOpen() const { return gate_->open.load(std::memory_order_acquire); }

    // Runs `release` on the bound queue (ignoring the gate), or at once when
    // no queue was bound. For dropping handlers after close().
    void releaseOnQueue(std::function<void()> release);

  private:
    struct Gate {
        std::atomic<bool> open{true};
    };

    const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    mutable std::mutex mutex_;
    std::shared_ptr<SerialQueue> queue_;  // guarded by mutex_
};

}  // namespace orvane
