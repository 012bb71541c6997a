#include "platform/desktop/EventTapRegistry.h"

#include <atomic>

#include "platform/desktop/GatedCallback.h"

namespace orvane {

class EventTapRegistry::Listener {
  public:
    Listener(SystemEventMask mask, std::shared_ptr<SerialQueue> queue, EventTaps::Handler handler)
        : mask_(mask), queue_(std::move(queue)), handler_(std::move(handler)) {}

    void invalidate() { handler_.invalidate(); }
    bool isValid() const { return handler_.isValid(); }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    bool wants(SystemEventType type) const { return handler_.isValid() && enabled_ && mask_.contains(type); }
    SerialQueue& queue() const { return *queue_; }
    void deliver(const SystemEvent& event) { handler_(event); }

  private:
    const SystemEventMask mask_;
    const std::shared_ptr<SerialQueue> queue_;
    GatedCallback<const SystemEvent&> handler_;
    std::atomic<bool> enabled_ = true;
};

class EventTapRegistry::SessionTap {
  public:
    SessionTap(SystemEventMask mask, EventTaps::ModifyingHandler handler) : mask_(mask), handler_(std::move(handler)) {}

    void invalidate() { handler_.invalidate(); }
    bool isValid() const { return handler_.isValid(); }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    bool wants(SystemEventType type) const { return handler_.isValid() && enabled_ && mask_.contains(type); }
    void handle(SystemEvent& event) { handler_(event); }

  private:
    const SystemEventMask mask_;
    GatedCallback<SystemEvent&> handler_;
    std::atomic<bool> enabled_ = true;
};

namespace {

// What the tap's creator holds: its last reference going away ends the tap,
// though deliveries already queued still hold the delivery state.
template <class State>
class TapHandle final : public EventTap {
  public:
    explicit TapHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~TapHandle() override { state_->invalidate(); }
    void invalidate() override { state_->invalidate(); }
    bool isValid() const override { return state_->isValid(); }
    void setEnabled(bool enabled) override { state_->setEnabled(enabled); }
    bool isEnabled() const override { return state_->isEnabled(); }

  private:
    std::shared_ptr<State> state_;
};

template <class T>
void dropExpired(std::vector<std::weak_ptr<T>>& taps) {
    std::erase_if(taps, [](const std::weak_ptr<T>& weak) { return weak.expired(); });
}

}  // namespace

std::shared_ptr<EventTap> EventTapRegistry::addListener(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                        EventTaps::Handler handler) {
    auto tap = std::make_shared<Listener>(mask, std::move(queue), std::move(handler));
    std::lock_guard guard(mutex_);
    dropExpired(listeners_);
    listeners_.push_back(tap);
    return std::make_shared<TapHandle<Listener>>(tap);
}

std::shared_ptr<EventTap> EventTapRegistry::addSessionTap(SystemEventMask mask, EventTaps::ModifyingHandler handler) {
    auto tap = std::make_shared<SessionTap>(mask, std::move(handler));
    std::lock_guard guard(mutex_);
    dropExpired(sessionTaps_);
    sessionTaps_.insert(sessionTaps_.begin(), tap);
    return std::make_shared<TapHandle<SessionTap>>(tap);
}

void EventTapRegistry::runSessionTaps(SystemEvent& event) {
    std::vector<std::shared_ptr<SessionTap>> taps;
    {
        std::lock_guard guard(mutex_);
        for (const auto& weak : sessionTaps_) {
            if (auto tap = weak.lock(); tap && tap->wants(event.type)) taps.push_back(std::move(tap));
        }
    }
    for (const auto& tap : taps) tap->handle(event);
}

void EventTapRegistry::deliver(const SystemEvent& event) {
    std::lock_guard guard(mutex_);
    dropExpired(listeners_);
    for (const auto& weak : listeners_) {
        auto tap = weak.lock();
        if (!tap || !tap->wants(event.type)) continue;
        tap->queue().async([tap, event] { tap->deliver(event); });
    }
}

void EventTapRegistry::timeOutSessionTaps(SystemEventType notice, Point location) {
    std::vector<std::shared_ptr<SessionTap>> taps;
    {
        std::lock_guard guard(mutex_);
        for (const auto& weak : sessionTaps_) {
            if (auto tap = weak.lock(); tap && tap->isValid() && tap->isEnabled()) taps.push_back(std::move(tap));
        }
    }
    for (const auto& tap : taps) {
        tap->setEnabled(false);
        SystemEvent event{.type = notice, .location = location};
        tap->handle(event);
    }
}

}  // namespace orvane
