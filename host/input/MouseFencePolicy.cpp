#include "host/input/MouseFencePolicy.h"

#include <algorithm>
#include <cmath>

#include "host/input/SyntheticEvents.h"

namespace orvane {

bool MouseFencePolicy::isArmed(const FenceState& state) {
    return state.enabled && state.virtualDisplayID != 0 && state.virtualBounds.width >= smallestGuardedSide &&
           state.virtualBounds.height >= smallestGuardedSide;
}

bool MouseFencePolicy::isProtecting(const FenceState& state) {
    return state.isTapActive && state.enabled && state.virtualDisplayID != 0 &&
           state.virtualBounds.width >= smallestGuardedSide;
}

std::vector<Rect> MouseFencePolicy::physicalRects(std::span<const std::pair<uint32_t, Rect>> online,
                                                  uint32_t mainDisplayID, Rect mainBounds, uint32_t guarded) {
    std::vector<Rect> rects;
    const auto keep = [&rects](const Rect& bounds) {
        if (bounds.width >= smallestPhysicalWidth && bounds.height >= smallestPhysicalHeight) rects.push_back(bounds);
    };
    for (const auto& [displayID, bounds] : online) {
        if (displayID == mainDisplayID && displayID != guarded) keep(bounds);
    }
    for (const auto& [displayID, bounds] : online) {
        if (displayID != mainDisplayID && displayID != guarded) keep(bounds);
    }
    if (rects.empty()) rects.push_back(mainBounds);
    return rects;
}

Point MouseFencePolicy::clampedPhysicalPoint(Point point, std::span<const Rect> rects, const Rect& virtualBounds) {
    const Rect* nearest = nullptr;
    double best = 0;
    for (const Rect& rect : rects) {
        const double dx = std::clamp(point.x, rect.x, rect.maxX()) - point.x;
        const double dy = std::clamp(point.y, rect.y, rect.maxY()) - point.y;
        const double squared = dx * dx + dy * dy;
        if (nearest == nullptr || squared < best) {
            nearest = &rect;
            best = squared;
        }
    }
    if (nearest == nullptr) return point;
    const Rect& r = *nearest;
    const Rect& v = virtualBounds;
    const auto touches = [](double a, double b) { return std::abs(a - b) <= touchingDistance; };
    const double left = r.x + (touches(v.maxX(), r.x) ? touchingInset : 0);
    const double right = r.maxX() - (touches(v.x, r.maxX()) ? touchingInset : farEdgeInset);
    const double top = r.y + (touches(v.maxY(), r.y) ? touchingInset : 0);
    const double bottom = r.maxY() - (touches(v.y, r.maxY()) ? touchingInset : farEdgeInset);
    // An empty range (a display narrower than its insets) gives its low end.
    const auto limit = [](double value, double low, double high) {
        return low > high ? low : std::clamp(value, low, high);
    };
    return {limit(point.x, left, right), limit(point.y, top, bottom)};
}

namespace {

bool addsDeltas(SystemEventType type) {
    return type == SystemEventType::mouseMoved || type == SystemEventType::leftMouseDragged ||
           type == SystemEventType::rightMouseDragged || type == SystemEventType::otherMouseDragged;
}

}  // namespace

MouseFencePolicy::TapDecision MouseFencePolicy::handleEvent(FenceState& state, const SystemEvent& event) {
    const Point location = event.location;
    if (event.userData() == SyntheticEvents::orvaneEventSourceTag) {
        // The host's own event: the client drives the pointer there now.
        if (state.virtualBounds.width >= smallestGuardedSide && state.virtualBounds.contains(location)) {
            state.cursorOwnedByVirtualClient = true;
            state.optionBypassActive = false;
        }
        return {};
    }
    if (!isArmed(state)) return {};
    if (!state.virtualBounds.contains(location)) {
        state.optionBypassActive = false;
        state.lastPhysicalCursorPoint = location;
        state.cursorOwnedByVirtualClient = false;
        return {.physicalActivity = true};
    }
    if ((event.flags & event_flag::option) != 0 || state.optionBypassActive) {
        state.optionBypassActive = true;
        state.cursorOwnedByVirtualClient = false;
        return {};
    }
    Point wanted = location;
    if (state.cursorOwnedByVirtualClient) {
        // The client's pointer was last on the virtual display: the physical
        // one comes back where the user left it, moved by this event.
        wanted = state.lastPhysicalCursorPoint.value_or(
            state.physicalRects.empty() ? pointerWhenUnknown : state.physicalRects.front().centre());
        if (addsDeltas(event.type)) {
            wanted.x += static_cast<double>(event.fields.get(event_field::deltaX));
            wanted.y += static_cast<double>(event.fields.get(event_field::deltaY));
        }
        state.cursorOwnedByVirtualClient = false;
    }
    const Point result = clampedPhysicalPoint(wanted, state.physicalRects, state.virtualBounds);
    state.lastPhysicalCursorPoint = result;
    const double moved = std::hypot(result.x - location.x, result.y - location.y);
    return {.moveTo = result, .warp = moved > warpDistance};
}

}  // namespace orvane
