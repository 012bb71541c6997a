#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "host/api/InputInjectorInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/input/PointerMapping.h"
#include "host/input/ScrollPhaseMachine.h"
#include "host/input/SyntheticEvents.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/CursorSource.h"
#include "platform/desktop/EventPoster.h"
#include "platform/desktop/WindowServer.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Turns a client's input, one event at a time, into synthetic events posted
// into the desktop's event stream, inside whatever the stream shows: it maps
// normalised coordinates into the capture target and keeps the pointer there,
// synthesises moves and drags, clicks with double-click snapping, pixel
// scrolls with gesture and momentum phases, zoom keys for pinches, keys with
// modifier tracking and Unicode text. Every event but typed text carries
// SyntheticEvents::orvaneEventSourceTag, so the mouse fence lets it through.
//
// The geometry and the scroll phases are decided by PointerMapping,
// LeftClickSnap and ScrollPhaseMachine; this class feeds them and posts.
// Quick actions and live window manipulation belong to later components: a
// quick action posts nothing yet, and no manipulation session ever opens, so
// window deltas are dropped.
//
// Threads: inject() and updateCaptureTarget() from any thread; every queued
// event, the release and both callbacks run on the injector's queue
// "com.vardel.orvane.input.injector". Events and releases wait in one list in
// call order, and one queue task drains whatever has gathered: a burst of
// touch-rate moves costs one queue hop, not one each. The capture target, the
// stored pointer and the callbacks sit under one mutex held only to copy or
// assign them.
class InputInjector final : public InputInjectorInterface, public std::enable_shared_from_this<InputInjector> {
    struct Passkey {};

  public:
    // What one injector acts through; a session and the seat's guest agent
    // each make their own from their desktop.
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<EventPoster> poster;
        std::shared_ptr<CursorSource> cursor;               // the live pointer; may be none
        std::shared_ptr<const WindowServer> windowServer;   // the main display's bounds
        std::shared_ptr<Workspace> workspace;               // activation, on the main queue
        std::shared_ptr<Accessibility> accessibility;       // trust and its prompt
        std::shared_ptr<const WindowCatalog> windowCatalog; // one window's bounds and owner
    };

    static constexpr int64_t orvaneEventSourceTag = SyntheticEvents::orvaneEventSourceTag;
    // A single window's bounds are asked of the window server at most this often.
    static constexpr double windowBoundsRefreshSeconds = 0.12;
    // Refreshed or main-display frames must be wider and taller than this.
    static constexpr double smallestFrame = 10;
    // An absolute move farther than this (no button held) warps first.
    static constexpr double absoluteWarpDistance = 24;
    // Before a button down or a scroll, a pointer farther than this is warped.
    static constexpr double pointerSlack = 1.5;
    static constexpr float magnifyLimit = 1.12f;
    static constexpr float magnifyStep = 0.14f;
    static constexpr uint16_t equalsKey = 24;
    static constexpr uint16_t minusKey = 27;

    static std::shared_ptr<InputInjector> create(Parts parts);
    InputInjector(Passkey, Parts parts);

    void updateCaptureTarget(CaptureMode mode, Rect bounds, std::optional<uint32_t> windowID) override;
    // Window deltas are weighed at once on the caller's thread; every other
    // case is handled on the queue, in call order, while the injector lives.
    void inject(const InputEvent& event) override;
    // Releases held buttons, keys and scroll phases on the queue, even after
    // the owner has let go of the injector.
    void releaseAllInputs() override;
    WindowManipulationStatus beginWindowManipulation(uint64_t requestID) override;
    void endWindowManipulation() override {}
    void closeTargetWindow(const std::string&, std::optional<uint32_t>) override {}
    void requestAccessibilityPermissionPrompt() override;
    bool hasAccessibilityPermission() const;

    void setOnPointerClickCompleted(PointerClickCompleted callback) override;
    void setOnSyntheticPointerEvent(SyntheticPointerEvent callback) override;

    // What the queue's handlers keep between events, for tests.
    struct DebugState {
        std::set<uint8_t> pressedButtons;
        std::set<uint16_t> pressedKeys;
        KeyModifiers activeModifiers{};
        std::optional<Point> storedCursorPoint;
        float magnifyAccumulator = 0;
        ScrollPhaseMachine::State scroll;
    };
    // Call on the injector's queue (or with it idle).
    DebugState debugState() const;

  private:
    struct Target {
        CaptureMode mode = CaptureMode::virtualDisplay;
        Rect bounds{};
    };

    struct Release {};
    using Pending = std::variant<InputEvent, Release>;
    // Appends to the list and, when no drain is on its way, queues one that
    // holds the injector weakly (strongly for a release).
    void enqueue(Pending item, bool holdStrongly);
    void drainPending();
    void handleInputEvent(const InputEvent& event);
    void releaseHeldInputs();

    // ---- geometry (InputInjectorPointer.cpp)
    // `stamp`: the media time of the event being handled.
    Target currentTarget(double stamp);
    Point currentPointer(const Rect& bounds) const;
    Point lastKnownPointer(const Rect& bounds) const;
    std::optional<Point> storedPoint() const;
    void storePoint(Point point);
    // Stores `point` and returns what was stored before, under one lock.
    std::optional<Point> exchangeStoredPoint(Point point);

    // ---- pointer (InputInjectorPointer.cpp)
    void moveAbsolute(const InputEvent::MouseMoveAbs& move);
    void moveRelative(const InputEvent::MouseMoveRel& move);
    void button(const InputEvent::MouseButton& press);
    void activateTargetWindowApp();
    void postMouseMove(Point to, double deltaX, double deltaY);
    void postMouseButton(uint8_t button, bool down, uint8_t clickCount, Point at);
    void warp(Point to);

    // ---- scroll, magnify, keys, text (InputInjectorKeys.cpp)
    void scroll(const InputEvent::Scroll& scroll);
    void applyScroll(const ScrollPhaseMachine::Decision& decision);
    void moveCursorForScroll(Point to, bool forceWarp);
    void endScrollPhases(bool gesture, bool momentum);
    void magnify(float delta);
    void key(const InputEvent::KeyEvent& key);
    void text(const std::string& utf8);
    void performQuickAction(QuickMacAction action);

    // Posts a pointer event, telling the owner first.
    void postPointer(const SystemEvent& event);
    void post(const SystemEvent& event);
    void notifySyntheticPointer(Point location);
    void pointerClickCompleted(uint8_t clickCount, std::optional<Point> point);
    double now() const;

    Parts parts_;
    const std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex lock_;
    // Guarded by lock_.
    CaptureMode captureMode_ = CaptureMode::virtualDisplay;
    Rect activeBounds_{};
    std::optional<uint32_t> trackedWindowID_;
    double lastWindowBoundsRefresh_ = 0;
    std::optional<Point> storedCursorPoint_;
    PointerClickCompleted onPointerClickCompleted_;
    SyntheticPointerEvent onSyntheticPointerEvent_;

    std::mutex pendingLock_;
    std::vector<Pending> pending_;     // guarded by pendingLock_
    std::vector<Pending> draining_;    // the queue's own, kept for its capacity
    bool drainQueued_ = false;         // guarded by pendingLock_

    // The queue's own.
    std::set<uint8_t> pressedButtons_;
    std::set<uint16_t> pressedKeys_;
    KeyModifiers activeModifiers_{};
    double lastCursorMoveTimestamp_ = 0;
    LeftClickSnap leftClick_;
    float magnifyAccumulator_ = 0;
    ScrollPhaseMachine::State scroll_;
};

}  // namespace orvane
