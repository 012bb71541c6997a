// The pointer, the cursor, event taps and posted events of the simulated
// desktop: the section of DesktopModel that stands in for the event system.
#include <algorithm>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/GatedCallback.h"

namespace orvane {

// A listen-only tap's deliveries, on the tap's queue.
class DesktopModel::Tap {
  public:
    Tap(PointerEventMask mask, std::shared_ptr<SerialQueue> queue, EventTaps::Handler handler)
        : mask_(mask), queue_(std::move(queue)), handler_(std::move(handler)) {}

    void invalidate() { handler_.invalidate(); }
    bool isValid() const { return handler_.isValid(); }
    bool wants(PointerEventType type) const { return handler_.isValid() && mask_.contains(type); }
    SerialQueue& queue() const { return *queue_; }
    void deliver(const PointerEvent& event) { handler_(event); }

  private:
    const PointerEventMask mask_;
    const std::shared_ptr<SerialQueue> queue_;
    GatedCallback<const PointerEvent&> handler_;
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

  private:
    std::shared_ptr<State> state_;
};

}  // namespace

Point DesktopModel::pointerLocation() const {
    std::lock_guard guard(mutex_);
    return scene_.pointer.location;
}

std::optional<SystemCursor> DesktopModel::currentCursor() const {
    std::lock_guard guard(mutex_);
    return scene_.pointer.cursor;
}

void DesktopModel::setCursor(std::optional<SystemCursor> cursor) {
    std::lock_guard guard(mutex_);
    scene_.pointer.cursor = std::move(cursor);
}

void DesktopModel::setCursorShape(CursorShape shape) { setCursor(builtInCursor(shape)); }

void DesktopModel::physicalMouseMove(Point location) {
    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard guard(mutex_);
        PointerEvent event{.location = location};
        if (heldButton_) {
            event.type = PointerEventType::mouseDragged;
            event.button = *heldButton_;
        }
        deliveries = applyPointerEventLocked(event);
    }
    for (auto& delivery : deliveries) delivery();
}

void DesktopModel::physicalMouseButton(MouseButton button, bool down) {
    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard guard(mutex_);
        if (down) {
            heldButton_ = button;
        } else if (heldButton_ == button) {
            heldButton_.reset();
        }
        deliveries = applyPointerEventLocked({.type = down ? PointerEventType::mouseDown : PointerEventType::mouseUp,
                                              .button = button,
                                              .location = scene_.pointer.location});
    }
    for (auto& delivery : deliveries) delivery();
}

void DesktopModel::postEvent(PointerEvent event) {
    event.isSynthetic = true;
    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard guard(mutex_);
        postedEvents_.push_back(event);
        deliveries = applyPointerEventLocked(event);
    }
    for (auto& delivery : deliveries) delivery();
}

void DesktopModel::warpPointer(Point location) {
    std::lock_guard guard(mutex_);
    scene_.pointer.location = location;
}

std::vector<PointerEvent> DesktopModel::postedEvents() const {
    std::lock_guard guard(mutex_);
    return postedEvents_;
}

std::shared_ptr<EventTap> DesktopModel::addEventTap(PointerEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                    EventTaps::Handler handler) {
    auto tap = std::make_shared<Tap>(mask, std::move(queue), std::move(handler));
    std::lock_guard guard(mutex_);
    if (!scene_.accessibilityTrusted) return nullptr;
    std::erase_if(taps_, [](const std::weak_ptr<Tap>& weak) { return weak.expired(); });
    taps_.push_back(tap);
    return std::make_shared<TapHandle<Tap>>(tap);
}

std::vector<std::function<void()>> DesktopModel::applyPointerEventLocked(const PointerEvent& event) {
    scene_.pointer.location = event.location;
    if (event.type == PointerEventType::mouseDown) clickLocked(event.location);

    std::vector<std::function<void()>> deliveries;
    std::erase_if(taps_, [](const std::weak_ptr<Tap>& weak) { return weak.expired(); });
    for (const auto& weak : taps_) {
        auto tap = weak.lock();
        if (!tap || !tap->wants(event.type)) continue;
        deliveries.push_back([tap, event] { tap->queue().async([tap, event] { tap->deliver(event); }); });
    }
    return deliveries;
}

void DesktopModel::clickLocked(Point location) {
    // The frontmost visible window under the point takes the click; a
    // normal window comes to the front and its app becomes active.
    auto hit = std::find_if(scene_.windows.begin(), scene_.windows.end(), [location](const SceneWindow& window) {
        return window.isOnScreen && !window.isMinimised && window.alpha > 0 && window.bounds.contains(location);
    });
    if (hit == scene_.windows.end() || hit->layer != 0) return;
    const int32_t pid = hit->ownerPid;
    raiseLocked(hit->number);
    events_.push_back({DesktopEvent::Kind::activate, pid, 0});
}

}  // namespace orvane
