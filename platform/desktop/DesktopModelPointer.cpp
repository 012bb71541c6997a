// The pointer, the cursor, event taps and posted events of the simulated
// desktop: the section of DesktopModel that stands in for the event system.
#include <algorithm>
#include <cmath>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/GatedCallback.h"

namespace orvane {

// A listen-only tap's deliveries, on the tap's queue.
class DesktopModel::Tap {
  public:
    Tap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue, EventTaps::Handler handler)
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

// A modifying tap: its handler runs on the thread that dispatches the event.
class DesktopModel::SessionTap {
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

int64_t roundedDelta(double delta) { return std::isfinite(delta) ? std::llround(delta) : 0; }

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

void DesktopModel::physicalMouseMove(Point location, uint64_t flags) {
    SystemEvent event{.location = location, .flags = flags};
    {
        std::lock_guard guard(mutex_);
        if (heldButton_) event = mouseDraggedEvent(*heldButton_, location);
        event.flags = flags;
        const Point from = scene_.pointer.location;
        event.fields.set(event_field::deltaX, roundedDelta(location.x - from.x));
        event.fields.set(event_field::deltaY, roundedDelta(location.y - from.y));
    }
    dispatchEvent(std::move(event));
}

void DesktopModel::physicalMouseButton(uint32_t button, bool down, uint64_t flags) {
    SystemEvent event;
    {
        std::lock_guard guard(mutex_);
        if (down) {
            heldButton_ = button;
        } else if (heldButton_ == button) {
            heldButton_.reset();
        }
        event = mouseButtonEvent(button, down, scene_.pointer.location);
    }
    event.flags = flags;
    event.fields.set(event_field::clickState, 1);
    dispatchEvent(std::move(event));
}

void DesktopModel::physicalScroll(int32_t vertical, int32_t horizontal, uint64_t flags) {
    SystemEvent event{.type = SystemEventType::scrollWheel, .flags = flags, .scrollPixels = {vertical, horizontal}};
    event.location = pointerLocation();
    event.fields.set(event_field::scrollIsContinuous, 1);
    event.fields.set(event_field::scrollPointDeltaAxis1, vertical);
    event.fields.set(event_field::scrollPointDeltaAxis2, horizontal);
    event.fields.set(event_field::scrollFixedPtDeltaAxis1, int64_t{vertical} * 65536);
    event.fields.set(event_field::scrollFixedPtDeltaAxis2, int64_t{horizontal} * 65536);
    dispatchEvent(std::move(event));
}

void DesktopModel::timeOutSessionTaps(SystemEventType notice) {
    std::vector<std::shared_ptr<SessionTap>> taps;
    {
        std::lock_guard guard(mutex_);
        for (const auto& weak : sessionTaps_) {
            if (auto tap = weak.lock(); tap && tap->isValid() && tap->isEnabled()) taps.push_back(tap);
        }
    }
    for (const auto& tap : taps) {
        tap->setEnabled(false);
        SystemEvent event{.type = notice, .location = pointerLocation()};
        tap->handle(event);
    }
}

void DesktopModel::postEvent(SystemEvent event) {
    event.isSynthetic = true;
    // The event services keep at most this much of a key event's string.
    if (event.text.size() > SystemEvent::maxTextUnits) event.text.resize(SystemEvent::maxTextUnits);
    {
        std::lock_guard guard(mutex_);
        postedEvents_.push_back(event);
        if (postedEvents_.size() > maxPostedEvents) postedEvents_.erase(postedEvents_.begin());
    }
    dispatchEvent(std::move(event));
}

void DesktopModel::warpPointer(Point location, bool reassociate) {
    std::lock_guard guard(mutex_);
    scene_.pointer.location = location;
    mouseCursorAssociated_ = reassociate;
}

bool DesktopModel::mouseCursorAssociated() const {
    std::lock_guard guard(mutex_);
    return mouseCursorAssociated_;
}

std::vector<SystemEvent> DesktopModel::postedEvents() const {
    std::lock_guard guard(mutex_);
    return postedEvents_;
}

double DesktopModel::secondsSinceLastEvent(SystemEventType type) const {
    const uint64_t now = clock_.monotonicNs();
    std::lock_guard guard(mutex_);
    auto found = lastEventNs_.find(type);
    const uint64_t since = found == lastEventNs_.end() ? createdNs_ : found->second;
    return static_cast<double>(now - since) / 1e9;
}

std::shared_ptr<EventTap> DesktopModel::addEventTap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                    EventTaps::Handler handler) {
    auto tap = std::make_shared<Tap>(mask, std::move(queue), std::move(handler));
    std::lock_guard guard(mutex_);
    if (!scene_.accessibilityTrusted) return nullptr;
    std::erase_if(taps_, [](const std::weak_ptr<Tap>& weak) { return weak.expired(); });
    taps_.push_back(tap);
    return std::make_shared<TapHandle<Tap>>(tap);
}

std::shared_ptr<EventTap> DesktopModel::addSessionTap(SystemEventMask mask, EventTaps::ModifyingHandler handler) {
    auto tap = std::make_shared<SessionTap>(mask, std::move(handler));
    std::lock_guard guard(mutex_);
    if (!scene_.accessibilityTrusted) return nullptr;
    std::erase_if(sessionTaps_, [](const std::weak_ptr<SessionTap>& weak) { return weak.expired(); });
    // At the head: the newest tap sees events first.
    sessionTaps_.insert(sessionTaps_.begin(), tap);
    return std::make_shared<TapHandle<SessionTap>>(tap);
}

void DesktopModel::dispatchEvent(SystemEvent event) {
    // The modifying taps first, outside the mutex: their handlers may warp
    // the pointer or read the model.
    std::vector<std::shared_ptr<SessionTap>> sessionTaps;
    {
        std::lock_guard guard(mutex_);
        for (const auto& weak : sessionTaps_) {
            if (auto tap = weak.lock(); tap && tap->wants(event.type)) sessionTaps.push_back(tap);
        }
    }
    for (const auto& tap : sessionTaps) tap->handle(event);

    std::vector<std::function<void()>> deliveries;
    {
        std::lock_guard guard(mutex_);
        deliveries = applyEventLocked(event);
    }
    for (auto& delivery : deliveries) delivery();
}

std::vector<std::function<void()>> DesktopModel::applyEventLocked(const SystemEvent& event) {
    lastEventNs_[event.type] = clock_.monotonicNs();
    if (isPointerEvent(event.type) && event.type != SystemEventType::scrollWheel) {
        scene_.pointer.location = event.location;
    }
    if (isButtonDown(event.type)) clickLocked(event.location);
    auto effects = keyEffectsLocked(event);

    std::vector<std::function<void()>> deliveries;
    std::erase_if(taps_, [](const std::weak_ptr<Tap>& weak) { return weak.expired(); });
    for (const auto& weak : taps_) {
        auto tap = weak.lock();
        if (!tap || !tap->wants(event.type)) continue;
        deliveries.push_back([tap, event] { tap->queue().async([tap, event] { tap->deliver(event); }); });
    }
    for (auto& effect : effects) deliveries.push_back(std::move(effect));
    return deliveries;
}

void DesktopModel::clickLocked(Point location) {
    // The frontmost visible window under the point takes the click; a
    // normal window comes to the front and its app becomes active.
    auto hit = std::find_if(scene_.windows.begin(), scene_.windows.end(), [this, location](const SceneWindow& window) {
        return windowVisibleLocked(window) && window.bounds.contains(location);
    });
    if (hit == scene_.windows.end() || hit->layer != 0) return;
    const int32_t pid = hit->ownerPid;
    raiseLocked(hit->number);
    events_.push_back({DesktopEvent::Kind::activate, pid, 0});
    setFrontmostLocked(pid);
}

}  // namespace orvane
