// The pointer, the cursor, event taps and posted events of the simulated
// desktop: the section of DesktopModel that stands in for the event system.
// The pointer's own state is DesktopPointer's; this joins it to the taps and
// to the windows and apps an event acts on.
#include <algorithm>

#include "platform/desktop/DesktopModel.h"

namespace orvane {

Point DesktopModel::pointerLocation() const {
    std::shared_lock guard(mutex_);
    return pointer_.location();
}

std::optional<SystemCursor> DesktopModel::currentCursor() const {
    std::shared_lock guard(mutex_);
    return pointer_.state().cursor;
}

void DesktopModel::setCursor(std::optional<SystemCursor> cursor) {
    std::lock_guard guard(mutex_);
    pointer_.setCursor(std::move(cursor));
}

void DesktopModel::setCursorShape(CursorShape shape) { setCursor(builtInCursor(shape)); }

void DesktopModel::physicalMouseMove(Point location, uint64_t flags) {
    SystemEvent event;
    {
        std::lock_guard guard(mutex_);
        event = pointer_.moveEvent(location, flags);
    }
    dispatchEvent(std::move(event));
}

void DesktopModel::physicalMouseButton(uint32_t button, bool down, uint64_t flags) {
    SystemEvent event;
    {
        std::lock_guard guard(mutex_);
        event = pointer_.buttonEvent(button, down, flags);
    }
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

void DesktopModel::timeOutSessionTaps(SystemEventType notice) { taps_.timeOutSessionTaps(notice, pointerLocation()); }

void DesktopModel::postEvent(SystemEvent event) {
    event.isSynthetic = true;
    // The event services keep at most this much of a key event's string.
    if (event.text.size() > SystemEvent::maxTextUnits) event.text.resize(SystemEvent::maxTextUnits);
    {
        std::lock_guard guard(mutex_);
        pointer_.recordPosted(event);
        journal_->postedEvent(event);
    }
    dispatchEvent(std::move(event));
}

void DesktopModel::warpPointer(Point location, bool reassociate) {
    std::lock_guard guard(mutex_);
    pointer_.warp(location, reassociate);
}

bool DesktopModel::mouseCursorAssociated() const {
    std::shared_lock guard(mutex_);
    return pointer_.mouseCursorAssociated();
}

std::vector<SystemEvent> DesktopModel::postedEvents() const {
    std::shared_lock guard(mutex_);
    return pointer_.posted();
}

double DesktopModel::secondsSinceLastEvent(SystemEventType type) const {
    const uint64_t now = clock_.monotonicNs();
    std::shared_lock guard(mutex_);
    return pointer_.secondsSinceLast(type, now);
}

std::shared_ptr<EventTap> DesktopModel::addEventTap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                    EventTaps::Handler handler) {
    if (!accessibilityTrusted()) return nullptr;
    return taps_.addListener(mask, std::move(queue), std::move(handler));
}

std::shared_ptr<EventTap> DesktopModel::addSessionTap(SystemEventMask mask, EventTaps::ModifyingHandler handler) {
    if (!accessibilityTrusted()) return nullptr;
    return taps_.addSessionTap(mask, std::move(handler));
}

void DesktopModel::dispatchEvent(SystemEvent event) {
    // The modifying taps first, outside the mutex: their handlers may warp
    // the pointer or read the model.
    taps_.runSessionTaps(event);
    std::lock_guard guard(mutex_);
    applyEventLocked(event);
    // Under the mutex, so that listeners get events in the order they were
    // applied; delivering only queues tasks.
    taps_.deliver(event);
}

void DesktopModel::applyEventLocked(const SystemEvent& event) {
    pointer_.apply(event, clock_.monotonicNs());
    if (isButtonDown(event.type)) clickLocked(event.location);
    keyEffectsLocked(event);
}

void DesktopModel::clickLocked(Point location) {
    // The frontmost visible window under the point takes the click; a
    // normal window comes to the front and its app becomes active.
    const auto* hit = windows_.findFront([this, location](const SceneWindow& window) {
        return windowVisibleLocked(window) && window.bounds.contains(location);
    });
    if (hit == nullptr || hit->layer != 0) return;
    const int32_t pid = hit->ownerPid;
    raiseWindowLocked(hit->number);
    activatedLocked(pid);
}

}  // namespace orvane
