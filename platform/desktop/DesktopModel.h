#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/DesktopScene.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What the model records of the requests other parts of the host made of the
// desktop, for tests to check.
struct DesktopEvent {
    enum class Kind : uint8_t { activate, raise, setMain };
    Kind kind = Kind::activate;
    int32_t pid = 0;
    uint32_t windowNumber = 0;  // 0 for activate
    friend bool operator==(const DesktopEvent&, const DesktopEvent&) = default;
};

// One window as a capture of the screen sees it.
struct VisibleWindow {
    uint32_t number = 0;
    Rect bounds{};
    uint32_t colorRGB = 0;
};

// The simulated desktop: displays, apps, windows in z-order and the two
// permission switches, behind one mutex. It stands in for the window server,
// the workspace and the accessibility layer at once; components never use it
// directly but through the narrow interfaces (WindowServer, Workspace,
// Accessibility) that its Simulated* adapters implement.
//
// Tests script it: windows open, move and close, apps end, switches flip, and
// an app applies accessibility moves at once, late (on the model's own queue,
// so virtual time drives it) or never.
//
// Scripting a window or display that does not exist is a programming error of
// the test and is checked. Every member may be called from any thread.
class DesktopModel : public std::enable_shared_from_this<DesktopModel> {
    struct Passkey {};

  public:
    // The scene must be valid (validateDesktopScene); the runtime must outlive the model.
    static std::shared_ptr<DesktopModel> create(Runtime& runtime, DesktopScene scene);
    DesktopModel(Passkey, Runtime& runtime, DesktopScene scene);

    DesktopModel(const DesktopModel&) = delete;
    DesktopModel& operator=(const DesktopModel&) = delete;

    // ---- reads ---------------------------------------------------------------------------------
    DesktopScene snapshot() const;
    int32_t hostPid() const;
    bool accessibilityTrusted() const;
    bool screenRecordingAllowed() const;
    bool accessibilityWindowLookup() const;

    std::optional<SceneDisplay> display(uint32_t displayID) const;
    std::vector<SceneDisplay> displays() const;
    uint32_t mainDisplayID() const;

    std::optional<SceneApp> app(int32_t pid) const;
    std::vector<SceneApp> apps() const;

    std::optional<SceneWindow> window(uint32_t number) const;
    std::vector<SceneWindow> windows() const;  // front to back
    // The app's windows, front to back.
    std::vector<uint32_t> windowNumbers(int32_t pid) const;

    // The windows a screen capture shows, front to back (on screen, not
    // minimised, not fully transparent), into `out`, reusing its storage.
    void visibleWindows(std::vector<VisibleWindow>& out) const;

    std::vector<DesktopEvent> events() const;

    // ---- switches ------------------------------------------------------------------------------
    void setAccessibilityTrusted(bool trusted);
    void setScreenRecordingAllowed(bool allowed);
    void setAccessibilityWindowLookup(bool available);

    // ---- displays ------------------------------------------------------------------------------
    // A new mode; the display's bounds take the mode's size in points.
    void setDisplayMode(uint32_t displayID, DisplayMode mode);
    void setDisplayOnline(uint32_t displayID, bool online);
    // 0 ends the mirroring.
    void setMirror(uint32_t displayID, uint32_t primaryDisplayID);

    // ---- apps ----------------------------------------------------------------------------------
    void launchApp(SceneApp app);
    // The app is marked terminated and its windows close.
    void terminateApp(int32_t pid);
    void setAccessibilityBehaviour(int32_t pid, AccessibilityBehaviour behaviour);
    // Brings the app's frontmost window (or all of them) to the front of their
    // layer; false when the app is unknown or terminated.
    bool activateApp(int32_t pid, bool allWindows);

    // ---- windows -------------------------------------------------------------------------------
    // Opens the window in front of the others of its layer; a number of 0 is
    // replaced by a fresh one. Returns the number.
    uint32_t openWindow(SceneWindow window);
    void closeWindow(uint32_t number);
    void moveWindow(uint32_t number, Rect bounds);
    void setWindowTitle(uint32_t number, std::string title);
    void setWindowOnScreen(uint32_t number, bool onScreen);
    // These two also serve accessibility requests, which may race with a
    // window closing: false when the window is gone.
    bool setWindowMinimised(uint32_t number, bool minimised);
    bool raiseWindow(uint32_t number);

    // An accessibility write of a window's position and/or size, applied as
    // the owner's AccessibilityBehaviour says. False when the window is gone.
    bool requestWindowFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size);
    void recordEvent(DesktopEvent event);

  private:
    SceneDisplay& displayLocked(uint32_t displayID);
    SceneApp* appLocked(int32_t pid);
    std::vector<SceneWindow>::iterator windowLocked(uint32_t number);
    void insertFrontOfLayerLocked(SceneWindow window);
    // False when the window is gone.
    bool raiseLocked(uint32_t number);
    void applyFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size);

    std::shared_ptr<SerialQueue> queue_;
    mutable std::mutex mutex_;
    DesktopScene scene_;
    std::vector<DesktopEvent> events_;
};

}  // namespace orvane
