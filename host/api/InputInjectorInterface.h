#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/control/StreamModel.h"
#include "core/control/WindowManipulationStatus.h"
#include "core/wire/InputEvent.h"
#include "platform/desktop/Geometry.h"

namespace orvane {

// A session's own input injector as the session uses it: one per session,
// made with the session.
class InputInjectorInterface {
  public:
    virtual ~InputInjectorInterface() = default;

    // Takes one client event for the capture target and returns at once.
    virtual void inject(const InputEvent& event) = 0;
    // Ends a window manipulation and releases every pressed button and key
    // and any scroll gesture.
    virtual void releaseAllInputs() = 0;

    // Starts a live move or resize of the target window and says what the
    // window allows; refusals come back inside the status.
    virtual WindowManipulationStatus beginWindowManipulation(uint64_t requestID) = 0;
    // Ends the gesture and restores the window's accessibility settings.
    virtual void endWindowManipulation() = 0;
    // Closes the given window of the given app (its front window without an
    // ID); false when nothing was attempted (no such running app).
    virtual bool closeTargetWindow(const std::string& bundleID, std::optional<uint32_t> windowID) = 0;
    // Raises the system's prompt for accessibility trust; on the main queue.
    virtual void requestAccessibilityPermissionPrompt() = 0;
    // What client coordinates map to from now on: the capture mode, the
    // captured area (global points) and the tracked window. Any thread; an
    // injector that maps nothing ignores it.
    virtual void updateCaptureTarget(CaptureMode /*mode*/, Rect /*bounds*/, std::optional<uint32_t> /*windowID*/) {}

    // Called after a left-button release was posted, with the effective click
    // count (at least 1) and the release point, and after a text or quick
    // action was posted, and after the release of a key that ends an entry
    // (Return, Tab, Escape, keypad Enter, or any key with Command or
    // Control), with 0 and no point; from the injector's queue. Set
    // under the injector's lock, any thread; an injector that posts nothing
    // never calls it.
    using PointerClickCompleted = std::function<void(uint8_t clickCount, std::optional<Point> point)>;
    virtual void setOnPointerClickCompleted(PointerClickCompleted /*callback*/) {}
    // Called with the location just before every synthetic pointer, button
    // or scroll event is posted and before every warp, from the injector's
    // queue; the owner tells the mouse fence that the client owns the
    // pointer there. Set like the one above.
    using SyntheticPointerEvent = std::function<void(Point location)>;
    virtual void setOnSyntheticPointerEvent(SyntheticPointerEvent /*callback*/) {}
};

}  // namespace orvane
