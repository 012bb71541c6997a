#include "platform/net/HandlerQueue.h"

#include <utility>

namespace orvane {

void HandlerQueue::bind(std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    if (!queue_) queue_ = std::move(queue);
}

bool HandlerQueue::isBound() const {
    std::lock_guard guard(mutex_);
    return queue_ != nullptr;
}

void HandlerQueue::unbind() {
    std::lock_guard guard(mutex_);
    queue_ = nullptr;
}

void HandlerQueue::post(std::function<void()> task) {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard guard(mutex_);
        queue = queue_;
    }
    if (!queue || !isOpen()) return;
    queue->async([gate = gate_, task = std::move(task)] {
        if (gate->open.load(std::memory_order_acquire)) task();
    });
}

void HandlerQueue::close() { gate_->open.store(false, std::memory_order_release); }

void HandlerQueue::releaseOnQueue(std::function<void()> release) {
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard guard(mutex_);
        queue = queue_;
    }
    if (queue) {
        queue->async(std::move(release));
    } else {
        release();
    }
}

}  // namespace orvane
