#pragma once

#include <functional>
#include <memory>

#include "core/common/Check.h"
#include "platform/net/HandlerQueue.h"
#include "platform/net/NetError.h"

namespace orvane {

// The two handlers every listener has, a state handler and a handler for what
// it hands out (connections, flows), with the rules of HandlerQueue: they run
// on the start queue and never start after cancel() has returned. The state
// lives apart from the listener so that posted tasks and the release after
// cancel() need no reference to the listener itself. Any thread.
template <class Item>
class ListenerHandlers {
  public:
    using StateHandler = std::function<void(const NetState& state)>;
    using ItemHandler = std::function<void(std::shared_ptr<Item> item)>;

    void setStateHandler(StateHandler handler) { state_->onState = std::move(handler); }
    void setItemHandler(ItemHandler handler) { state_->onItem = std::move(handler); }

    // Binds the queue and reports `ready`; false when already started.
    bool start(std::shared_ptr<SerialQueue> queue) {
        ORVANE_CHECK(queue) << "start() needs a queue";
        if (state_->queue.isBound()) return false;
        state_->queue.bind(std::move(queue));
        report(NetState::ready());
        return true;
    }

    void cancel() {
        state_->queue.close();
        state_->queue.releaseOnQueue([state = state_] {
            state->onState = nullptr;
            state->onItem = nullptr;
        });
    }

    bool isStarted() const { return state_->queue.isBound(); }
    bool isOpen() const { return state_->queue.isOpen(); }

    void report(NetState state) {
        state_->queue.post([shared = state_, state = std::move(state)] {
            if (shared->onState) shared->onState(state);
        });
    }

    // Hands `item` to the item handler; without one the item is cancelled.
    void announce(std::shared_ptr<Item> item) {
        state_->queue.post([shared = state_, item = std::move(item)]() mutable {
            if (shared->onItem) {
                shared->onItem(std::move(item));
            } else {
                item->cancel();
            }
        });
    }

  private:
    struct State {
        HandlerQueue queue;
        StateHandler onState;  // set before start, then used on the queue only
        ItemHandler onItem;
    };

    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvane
