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
#include "host/api/WindowRailEngineInterface.h"
#include "host/capture/WindowCatalog.h"
#include "host/input/LiveWindowManipulator.h"
#include "host/input/PointerMapping.h"
#include "host/input/QuickActionPerformer.h"
#include "host/input/ScrollPhaseMachine.h"
#include "host/input/SyntheticEvents.h"
#include "host/input/TargetWindowFinder.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/CursorSource.h"
#include "platform/desktop/DockNotifications.h"
#include "platform/desktop/EventPoster.h"
#include "platform/desktop/ScreenList.h"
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
// Quick actions are QuickActionPerformer's, run in call order with the
// events and asking this class for the capture and the pointer; live window
// manipulation is LiveWindowManipulator's, on a queue of its own. Both find
// their window through TargetWindowFinder.
//
// Threads: inject() and updateCaptureTarget() from any thread; every queued
// event, the release and both callbacks run on the injector's queue
// "com.vardel.orvane.input.injector". Events and releases wait in one list in
// call order, and one queue task drains whatever has gathered, round after
// round while callers keep adding: a burst of touch-rate moves costs one
// queue hop, not one each. The capture target, the
// stored pointer and the callbacks sit under one mutex held only to copy or
// assign them.
class InputInjector final : public InputInjectorInterface,
                            public std::enable_shared_from_this<InputInjector>,
                            private QuickActionPerformer::Injector {
    struct Passkey {};

  public:
    // What one injector acts through; a session and the seat's guest agent
    // each make their own from their desktop.
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<EventPoster> poster;
        std::shared_ptr<CursorSource> cursor;                // the live pointer; may be none
        std::shared_ptr<const WindowServer> windowServer;    // the main display's bounds
        std::shared_ptr<Workspace> workspace;                // activation, on the main queue
        std::shared_ptr<Accessibility> accessibility;        // trust and its prompt
        std::shared_ptr<const WindowCatalog> windowCatalog;  // one window's bounds and owner
        // The next/previous window actions step it; none: their fallback at once.
        std::shared_ptr<WindowRailEngineInterface> rail{};
        std::shared_ptr<ScreenList> screens{};      // visible frames, main queue; none: the fallback
        std::shared_ptr<DockNotifications> dock{};  // none: as if the entry point were missing
        // Whether an app is installed at a path (the Mission Control app);
        // none: nothing is.
        std::function<bool(const std::string&)> pathExists{};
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
    // Opens a manipulation session on the target window (the front app's
    // focused window when it covers the target, else the window under the
    // pointer). It waits up to 0.25 s for the main queue's screens, so call
    // it from a blocking queue (or the main queue). An end that comes while
    // it asks the window wins: it then opens nothing and answers "no-window".
    WindowManipulationStatus beginWindowManipulation(uint64_t requestID) override;
    // Ends the open session, if any: constant work under the lock, the
    // app's enhanced interface restored on the worker's queue.
    void endWindowManipulation() override;
    // Closes by the window's close button; else activates the app and posts
    // Command-W 80 ms later, only if the app is frontmost by then.
    bool closeTargetWindow(const std::string& bundleID, std::optional<uint32_t> windowID) override;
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

    static constexpr const char* missionControlPath = QuickActionPerformer::missionControlPath;

    // The live manipulation state, for tests.
    using LiveDebugState = LiveWindowManipulator::DebugState;
    LiveDebugState liveDebugState() const;

  private:
    using Target = CaptureTarget;

    struct Release {};
    // A text's place in the list; its string waits in pendingTexts_, in order.
    struct Text {};
    // One waiting event as it came, but for the text's string: an entry is
    // a third of a cache line, where a whole InputEvent (a std::string among
    // its cases) took most of one, and the queue's thread reads every line
    // the callers wrote.
    using Pending =
        std::variant<InputEvent::MouseMoveAbs, InputEvent::MouseMoveRel, InputEvent::MouseButton, InputEvent::Scroll,
                     InputEvent::Magnify, InputEvent::KeyEvent, Text, InputEvent::QuickAction, Release>;
    // A drain takes what has gathered this many times before it makes way for
    // the other queues' work with a fresh task.
    static constexpr int drainRounds = 8;
    // Appends to the list (a Text with its string) and, when no drain is on
    // its way, queues one that holds the injector weakly (strongly for a
    // release).
    void enqueue(Pending item, bool holdStrongly, std::string text = {});
    // Takes pendingLock_, trying a while before it sleeps: both sides hold it
    // only for one push or one swap, and a sleep there costs the other side
    // a wake-up call each time a caller and the queue meet.
    [[nodiscard]] std::unique_lock<std::mutex> lockPending();
    void queueDrain(bool holdStrongly);
    void drainPending();
    void handlePending(const Pending& item, size_t& nextText);
    void releaseHeldInputs();

    // ---- geometry (InputInjectorPointer.cpp)
    // `stamp`: the media time of the event being handled.
    Target currentTarget(double stamp);
    // Whether the target is the one stored, with no platform read due
    // (called with lock_ held).
    bool storedTargetIsCurrentLocked(double stamp) const;
    Point currentPointer(const Rect& bounds) const;
    Point lastKnownPointer(const Rect& bounds) const override;
    std::optional<Point> storedPoint() const;
    void storePoint(Point point) override;
    // Stores `point` and returns what was stored before, under one lock.
    std::optional<Point> exchangeStoredPoint(Point point);

    // ---- pointer (InputInjectorPointer.cpp)
    void moveAbsolute(const InputEvent::MouseMoveAbs& move);
    void moveRelative(const InputEvent::MouseMoveRel& move);
    void button(const InputEvent::MouseButton& press);
    void activateTargetWindowApp();
    void postMouseMove(Point to, double deltaX, double deltaY) override;
    void postMouseButton(uint8_t button, bool down, uint8_t clickCount, Point at) override;
    void warp(Point to);

    // ---- scroll, magnify, keys, text (InputInjectorKeys.cpp)
    void scroll(const InputEvent::Scroll& scroll);
    void applyScroll(const ScrollPhaseMachine::Decision& decision);
    void moveCursorForScroll(Point to, bool forceWarp);
    void endScrollPhases(bool gesture, bool momentum);
    void magnify(float delta);
    void key(const InputEvent::KeyEvent& key);
    void text(const std::string& utf8);

    // ---- what quick actions ask (InputInjectorPointer.cpp)
    CaptureTarget captureTarget() override;
    Point referencePoint() override;

    // The media time for an absolute move. Moves in a burst share one clock
    // reading, taken afresh after any other event, at each drain round and
    // every movesPerClockReading moves: reading the clock costs as much as
    // the rest of a move, and a stamp this old is far inside the bounds
    // refresh and the click timings.
    double moveStamp();
    static constexpr int movesPerClockReading = 16;

    // Posts a pointer event, telling the owner first.
    void postPointer(const SystemEvent& event);
    void post(const SystemEvent& event);
    void notifySyntheticPointer(Point location);
    void pointerClickCompleted(uint8_t clickCount, std::optional<Point> point);
    double now() const;

    Parts parts_;
    const std::shared_ptr<SerialQueue> queue_;
    const int32_t ownPid_;
    const TargetWindowFinder finder_;
    const std::shared_ptr<LiveWindowManipulator> manipulator_;
    // Set once by create(): it holds the injector weakly.
    std::shared_ptr<QuickActionPerformer> quickActions_;

    mutable std::mutex lock_;
    // Guarded by lock_.
    CaptureMode captureMode_ = CaptureMode::virtualDisplay;
    Rect activeBounds_{};
    std::optional<uint32_t> trackedWindowID_;
    double lastWindowBoundsRefresh_ = 0;
    std::optional<Point> storedCursorPoint_;
    // Shared, so that taking one for a call copies a pointer: a copied
    // std::function allocates for most captures, at every pointer event.
    std::shared_ptr<const PointerClickCompleted> onPointerClickCompleted_;
    std::shared_ptr<const SyntheticPointerEvent> onSyntheticPointerEvent_;

    // The hand-over from callers to the queue starts a cache line, and the
    // queue's own state starts the next one: callers take this lock at every
    // event while the queue works, and a shared line would make each side
    // wait for the other's writes.
    alignas(64) std::mutex pendingLock_;
    bool drainQueued_ = false;               // guarded by pendingLock_
    std::vector<Pending> pending_;           // guarded by pendingLock_
    std::vector<std::string> pendingTexts_;  // guarded by pendingLock_
    // The queue's own, kept for their capacity.
    alignas(64) std::vector<Pending> draining_;
    std::vector<std::string> drainingTexts_;
    // The queue's copy of onSyntheticPointerEvent_, taken once per drain: a
    // pointer event then costs no lock for it.
    std::shared_ptr<const SyntheticPointerEvent> drainSyntheticPointer_;

    // The queue's own.
    double moveStamp_ = 0;
    int movesOnStamp_ = 0;  // 0: the next move reads the clock
    std::set<uint8_t> pressedButtons_;
    std::set<uint16_t> pressedKeys_;
    KeyModifiers activeModifiers_{};
    double lastCursorMoveTimestamp_ = 0;
    LeftClickSnap leftClick_;
    float magnifyAccumulator_ = 0;
    ScrollPhaseMachine::State scroll_;
};

}  // namespace orvane
