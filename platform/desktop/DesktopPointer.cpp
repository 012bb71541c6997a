#include "platform/desktop/DesktopPointer.h"

#include <cmath>
#include <utility>

namespace orvane {

namespace {

int64_t roundedDelta(double delta) { return std::isfinite(delta) ? std::llround(delta) : 0; }

}  // namespace

DesktopPointer::DesktopPointer(ScenePointer pointer, uint64_t createdNs)
    : pointer_(std::move(pointer)), createdNs_(createdNs) {}

SystemEvent DesktopPointer::moveEvent(Point location, uint64_t flags) const {
    SystemEvent event{.location = location};
    if (heldButton_) event = mouseDraggedEvent(*heldButton_, location);
    event.flags = flags;
    const Point from = pointer_.location;
    event.fields.set(event_field::deltaX, roundedDelta(location.x - from.x));
    event.fields.set(event_field::deltaY, roundedDelta(location.y - from.y));
    return event;
}

SystemEvent DesktopPointer::buttonEvent(uint32_t button, bool down, uint64_t flags) {
    if (down) {
        heldButton_ = button;
    } else if (heldButton_ == button) {
        heldButton_.reset();
    }
    SystemEvent event = mouseButtonEvent(button, down, pointer_.location);
    event.flags = flags;
    event.fields.set(event_field::clickState, 1);
    return event;
}

void DesktopPointer::warp(Point location, bool reassociate) {
    pointer_.location = location;
    mouseCursorAssociated_ = reassociate;
}

void DesktopPointer::recordPosted(const SystemEvent& event) {
    posted_.push_back(event);
    if (posted_.size() > maxPosted) posted_.erase(posted_.begin());
}

void DesktopPointer::apply(const SystemEvent& event, uint64_t nowNs) {
    lastEventNs_[event.type] = nowNs;
    if (isPointerEvent(event.type) && event.type != SystemEventType::scrollWheel) pointer_.location = event.location;
}

double DesktopPointer::secondsSinceLast(SystemEventType type, uint64_t nowNs) const {
    auto found = lastEventNs_.find(type);
    const uint64_t since = found == lastEventNs_.end() ? createdNs_ : found->second;
    return static_cast<double>(nowNs - since) / 1e9;
}

}  // namespace orvane
