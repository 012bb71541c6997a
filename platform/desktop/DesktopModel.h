#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/AudioHardware.h"
#include "platform/desktop/DesktopAudioDevices.h"
#include "platform/desktop/DesktopDisplays.h"
#include "platform/desktop/DesktopJournal.h"
#include "platform/desktop/DesktopPointer.h"
#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/DesktopWindowStack.h"
#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/DisplaySimulation.h"
#include "platform/desktop/EventTapRegistry.h"
#include "platform/desktop/EventTaps.h"
#include "platform/desktop/SystemEvent.h"
#include "platform/desktop/VirtualDisplayService.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/WorkspaceNotifier.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What the model records of the requests other parts of the host made of the
// desktop, for tests to check.
struct DesktopEvent {
    enum class Kind : uint8_t { activate, raise, setMain, setFocused, close, minimise, unhide, launch };
    Kind kind = Kind::activate;
    int32_t pid = 0;
    uint32_t windowNumber = 0;  // 0 for the app-wide kinds
    friend bool operator==(const DesktopEvent&, const DesktopEvent&) = default;
};

// One window as a capture of the screen sees it.
struct VisibleWindow {
    uint32_t number = 0;
    Rect bounds{};
    uint32_t colorRGB = 0;
};

// The simulated desktop's scene, live: displays, apps, windows in z-order,
// the pointer, audio devices and the permission switches, behind one lock
// that readers share: many probes read the scene at once, as real apps answer
// at once.
// It stands in for the window server, the display configuration, the
// virtual-display service, the workspace, the event system and the
// accessibility layer at once; components never use it directly but through
// the narrow interfaces its Simulated* adapters implement.
//
// It is split by responsibility. The model keeps the lifecycle, the scene's
// switches and apps, the workspace notifications and the one lock that
// windows, apps and events share (a click raises a window and activates its
// app in one step); DesktopWindowStack keeps the windows' z-order and
// DesktopPointer the pointer and the input remembered, both under that lock.
// The displays (DesktopDisplays) and the audio devices (DesktopAudioDevices)
// share nothing with the rest and keep their own locks. Here and in
// DesktopModel.cpp are the reads, switches, windows and the Dock;
// DesktopModelApps.cpp has the apps, the frontmost app and the keys apps act
// on; DesktopModelPointer.cpp joins the pointer to the taps and the windows.
// Which taps exist and how they are reached is EventTapRegistry's; who hears
// workspace notifications is WorkspaceNotifier's; the pasteboard, the
// launcher's records and the accessibility layer's time-outs and costs live
// in their adapters.
//
// Tests script it: windows open, move and close, apps launch, end, hide and
// come forward, switches flip, spaces change, the physical mouse moves, and
// an app applies accessibility writes as its AccessibilityBehaviour says
// (at once, late on the model's own queue so that virtual time drives it,
// clamped, refused or moved back). On the display side any step can be made
// to fail (failDisplayStep), virtual displays take their modes and rotations
// as late and as wrongly as VirtualDisplayBehaviour says, and every request
// is recorded with its time (displayRecords).
//
// The effects the host's requests have (and the same changes scripted) are
// written to the journal given, each where the model applies it, so that
// every route to an effect leaves one line; the adapters write the effects
// that are theirs alone (pasteboard writes, opened URLs, permission prompts)
// through journal().
//
// Scripting a window or display that does not exist is a programming error of
// the test and is checked. Every member may be called from any thread.
class DesktopModel : public std::enable_shared_from_this<DesktopModel> {
    struct Passkey {};

  public:
    // The scene must be valid (validateDesktopScene); the runtime must outlive
    // the model. Without a journal nothing is journalled.
    static std::shared_ptr<DesktopModel> create(Runtime& runtime, DesktopScene scene,
                                                std::shared_ptr<DesktopJournal> journal = nullptr);
    DesktopModel(Passkey, Runtime& runtime, DesktopScene scene, std::shared_ptr<DesktopJournal> journal);

    DesktopModel(const DesktopModel&) = delete;
    DesktopModel& operator=(const DesktopModel&) = delete;

    // Where the desktop's effects are written; one that records nothing when
    // none was given.
    DesktopJournal& journal() const { return *journal_; }

    // ---- reads ---------------------------------------------------------------------------------
    DesktopScene snapshot() const;
    int32_t hostPid() const;
    bool accessibilityTrusted() const;
    bool screenRecordingAllowed() const;
    bool accessibilityWindowLookup() const;

    std::optional<SceneDisplay> display(uint32_t displayID) const { return displays_->display(displayID); }
    std::vector<SceneDisplay> displays() const { return displays_->displays(); }
    uint32_t mainDisplayID() const { return displays_->mainDisplayID(); }

    std::optional<SceneApp> app(int32_t pid) const;
    std::vector<SceneApp> apps() const;
    // Runs `read` on the app with this process ID under the model's lock,
    // without copying it (its accessibility trees may hold thousands of
    // elements); false when no app has it. `read` must not call the model.
    bool readApp(int32_t pid, const std::function<void(const SceneApp&)>& read) const;

    // What an accessibility call to the app with this process ID finds, in
    // one look: whether the process is trusted, whether the app is running
    // and how long it takes to answer. For pid 0 only the trust is read.
    struct AccessibilityReach {
        bool trusted = false;
        bool live = false;
        std::chrono::milliseconds responseTime{0};
    };
    AccessibilityReach accessibilityReach(int32_t pid) const;

    std::optional<SceneWindow> window(uint32_t number) const;
    // Runs `read` on the window under the model's lock, without copying it;
    // false when the window is gone. `read` must not call the model.
    bool readWindow(uint32_t number, const std::function<void(const SceneWindow&)>& read) const;
    std::vector<SceneWindow> windows() const;  // front to back
    // Runs `read` on every window, front to back, under the model's lock.
    // `read` must not call the model.
    void readWindows(const std::function<void(const SceneWindow&)>& read) const;
    // The app's windows, front to back.
    std::vector<uint32_t> windowNumbers(int32_t pid) const;
    // The app's frontmost layer-0 window that windowVisible() shows; none
    // without one.
    std::optional<uint32_t> frontVisibleWindow(int32_t pid) const;

    // The windows a screen capture shows, front to back (on screen, not
    // minimised, not fully transparent), into `out`, reusing its storage.
    void visibleWindows(std::vector<VisibleWindow>& out) const;

    // Whether a capture or the window list sees the window on screen now: on
    // screen, not minimised, on the active space, its app not hidden.
    bool windowVisible(uint32_t number) const;
    int32_t frontmostPid() const;
    uint32_t activeSpace() const;
    bool windowListFails() const;
    ScenePrompts prompts() const;
    std::vector<SceneInstalledApp> installedApps() const;

    std::vector<DesktopEvent> events() const;
    std::optional<NightShiftStatus> nightShift() const;
    // The latest maxDisplayRecords requests of the display side, oldest first.
    std::vector<DisplayRecord> displayRecords() const { return displays_->records(); }
    static constexpr size_t maxDisplayRecords = DesktopDisplays::maxRecords;

    // ---- switches ------------------------------------------------------------------------------
    void setAccessibilityTrusted(bool trusted);
    void setScreenRecordingAllowed(bool allowed);
    void setAccessibilityWindowLookup(bool available);
    // None: no night-shift status can be read.
    void setNightShift(std::optional<NightShiftStatus> status);
    void setPrompts(ScenePrompts prompts);
    void setWindowListFails(bool fails);
    // Switches spaces; observers hear activeSpaceDidChange.
    void setActiveSpace(uint32_t space);

    // ---- displays ------------------------------------------------------------------------------
    // Their own part (DesktopDisplays), with its own lock; the model forwards
    // its calls, which the display adapters and many tests make.
    // A new mode; the display's bounds take the mode's size in points.
    void setDisplayMode(uint32_t displayID, DisplayMode mode) { displays_->setMode(displayID, mode); }
    void setDisplayOnline(uint32_t displayID, bool online) { displays_->setOnline(displayID, online); }
    // 0 ends the mirroring.
    void setMirror(uint32_t displayID, uint32_t primaryDisplayID) { displays_->setMirror(displayID, primaryDisplayID); }
    // The offered modes; empty: the current mode alone.
    void setDisplayModes(uint32_t displayID, std::vector<DisplayMode> modes) {
        displays_->setModes(displayID, std::move(modes));
    }
    // Makes `times` calls of the step fail, after `after` calls that still
    // succeed; a negative count makes every call from then on fail, 0 heals it.
    void failDisplayStep(DisplayStep step, int times = 1, int after = 0) { displays_->failStep(step, times, after); }
    // Whether this call of the step fails (using up one scripted failure).
    bool takeDisplayFault(DisplayStep step) { return displays_->takeFault(step); }
    std::optional<std::vector<DisplayMode>> offeredModes(uint32_t displayID) const {
        return displays_->offeredModes(displayID);
    }
    DisplayStatus requestDisplayMode(uint32_t displayID, const DisplayMode& mode) {
        return displays_->requestMode(displayID, mode);
    }
    DisplayStatus applyMirrorConfiguration(std::span<const std::pair<uint32_t, uint32_t>> mirrors) {
        return displays_->applyMirrorConfiguration(mirrors);
    }
    void setVirtualDisplayBehaviour(VirtualDisplayBehaviour behaviour) { displays_->setVirtualBehaviour(behaviour); }
    uint32_t registerVirtualDisplay(std::string name, uint32_t maxPixelsWide, uint32_t maxPixelsHigh) {
        return displays_->registerVirtual(std::move(name), maxPixelsWide, maxPixelsHigh);
    }
    bool offerVirtualDisplaySettings(uint32_t displayID, const VirtualDisplaySettings& settings) {
        return displays_->offerVirtualSettings(displayID, settings);
    }
    void removeVirtualDisplay(uint32_t displayID, bool endedBySystem) {
        displays_->removeVirtual(displayID, endedBySystem);
    }

    // ---- the Dock --------------------------------------------------------------------------
    void setDock(SceneDock dock);
    // Where the Dock's list lies now; none when the scene gives it no list.
    std::optional<Rect> dockListFrame() const;

    // ---- apps (DesktopModelApps.cpp) -------------------------------------------------------------
    // Observers hear didLaunchApplication.
    void launchApp(SceneApp app);
    // The app is marked terminated and its windows close; observers hear
    // didTerminateApplication.
    void terminateApp(int32_t pid);
    void setAccessibilityBehaviour(int32_t pid, AccessibilityBehaviour behaviour);
    // Changes an app's record in place (its trees, its focused value…); the
    // change must keep the pid.
    void updateApp(int32_t pid, const std::function<void(SceneApp&)>& change);
    // Brings the app's frontmost window (or all of them) to the front of their
    // layer and makes it frontmost; false when the app is unknown or
    // terminated. Observers hear didActivateApplication when the frontmost
    // app changed.
    bool activateApp(int32_t pid, bool allWindows);
    // An app that stayed behind until opened comes forward and stays.
    void bringAppForward(int32_t pid);
    // Observers hear didHideApplication or didUnhideApplication; false when
    // the app is unknown or terminated.
    bool setAppHidden(int32_t pid, bool hidden);
    // Starts an installed app as a new process, with its first window or
    // without (one may follow with openWindowLater); its pid.
    int32_t launchInstalledApp(const SceneInstalledApp& app, bool withWindow = true);

    // Workspace notifications, each delivered as a task of the main queue.
    Workspace::ObserverToken addWorkspaceObserver(Workspace::Observer observer);
    void removeWorkspaceObserver(Workspace::ObserverToken token);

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
    // Behind the other windows of its layer; false when the window is gone.
    bool lowerWindow(uint32_t number);
    // Moves the window to another layer, in front of that layer's windows.
    void setWindowLayer(uint32_t number, int32_t layer);

    // An accessibility write of a window's position and/or size, applied as
    // the owner's AccessibilityBehaviour says. False when the window is gone
    // or the app refuses the write.
    bool requestWindowFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size);
    // Full screen on or off; leaving takes the owner's exit steps. False
    // when the window is gone.
    bool requestFullScreen(uint32_t number, bool fullScreen);
    // A new window of the app after `delay`, in front (what a menu command
    // asks for). Nothing when the app has ended meanwhile.
    void openWindowLater(int32_t pid, std::chrono::milliseconds delay);
    void recordEvent(DesktopEvent event);

    // ---- pointer, cursor and events (DesktopModelPointer.cpp) ------------------------------------
    // The pointer moves with physical and posted moves and drags and with
    // warps. A button press (physical or posted) over a normal window raises
    // it and activates its app. Every physical and posted event reaches the
    // taps that listen to its type, as a task of each tap's queue.
    Point pointerLocation() const;
    std::optional<SystemCursor> currentCursor() const;
    // None: no current system cursor.
    void setCursor(std::optional<SystemCursor> cursor);
    void setCursorShape(CursorShape shape);

    // The Mac's own mouse: a move (a drag while a button is held, with its
    // deltas), the buttons (0 left, 1 right, others) and the wheel, each with
    // the modifier flags held.
    void physicalMouseMove(Point location, uint64_t flags = 0);
    void physicalMouseButton(uint32_t button, bool down, uint64_t flags = 0);
    void physicalScroll(int32_t vertical, int32_t horizontal, uint64_t flags = 0);
    // The system gives up on the modifying taps (a slow handler, or user
    // input): each enabled one is disabled and its handler gets the notice.
    void timeOutSessionTaps(SystemEventType notice = SystemEventType::tapDisabledByTimeout);

    // Synthetic events: recorded in order (the latest maxPostedEvents), then
    // applied as physical ones are.
    void postEvent(SystemEvent event);
    void warpPointer(Point location, bool reassociate = true);
    bool mouseCursorAssociated() const;
    std::vector<SystemEvent> postedEvents() const;
    static constexpr size_t maxPostedEvents = DesktopPointer::maxPosted;
    double secondsSinceLastEvent(SystemEventType type) const;

    // None when the process may not watch input (not trusted for accessibility).
    std::shared_ptr<EventTap> addEventTap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                          EventTaps::Handler handler);
    std::shared_ptr<EventTap> addSessionTap(SystemEventMask mask, EventTaps::ModifyingHandler handler);

    // ---- audio output devices ------------------------------------------------------------------
    // Their own part, with its own lock; the scripting calls tests use most
    // are forwarded.
    DesktopAudioDevices& audio() { return audio_; }
    const DesktopAudioDevices& audio() const { return audio_; }
    std::optional<SceneAudioDevice> audioDevice(uint32_t deviceID) const { return audio_.device(deviceID); }
    size_t audioMuteListenerCount(uint32_t deviceID) const { return audio_.muteListenerCount(deviceID); }
    void userSetAudioMute(uint32_t deviceID, AudioElement element, bool muted) {
        audio_.userSetMute(deviceID, element, muted);
    }
    void userSetAudioVolume(uint32_t deviceID, AudioElement element, float volume) {
        audio_.userSetVolume(deviceID, element, volume);
    }
    void setDefaultOutputDevice(uint32_t deviceID) { audio_.setDefaultOutputDevice(deviceID); }  // 0: none
    void addAudioDevice(SceneAudioDevice device) { audio_.addDevice(std::move(device)); }
    // Unplugged: calls naming it fail with badDevice from now on.
    void removeAudioDevice(uint32_t deviceID) { audio_.removeDevice(deviceID); }

  private:
    SceneApp* appLocked(int32_t pid);
    bool windowVisibleLocked(const SceneWindow& window) const;
    const SceneApp* appLocked(int32_t pid) const;
    // Makes the app frontmost; observers hear it when it changed.
    void setFrontmostLocked(int32_t pid);
    int32_t frontmostPidLocked() const;
    void noteLocked(WorkspaceNotification kind, int32_t pid);
    // The steps every route to these effects shares, each journalled once.
    void closeWindowLocked(uint32_t number);
    bool raiseWindowLocked(uint32_t number);
    bool setWindowMinimisedLocked(uint32_t number, bool minimised);
    void activatedLocked(int32_t pid);
    void journalFrameLocked(const SceneWindow& window);
    void applyFrame(uint32_t number, std::optional<Point> origin, std::optional<Size> size);
    void moveBack(uint32_t number, uint64_t serial);
    struct MoveBack {
        Rect home{};
        uint64_t serial = 0;
    };
    std::map<uint32_t, MoveBack> moveBacks_;  // windows an app will move back

    const std::shared_ptr<DesktopJournal> journal_;
    std::shared_ptr<SerialQueue> queue_;
    const Clock& clock_;
    const std::shared_ptr<WorkspaceNotifier> notifier_;
    mutable std::shared_mutex mutex_;
    DesktopScene scene_;  // without the displays, the windows, the pointer and the audio devices
    const std::shared_ptr<DesktopDisplays> displays_;
    DesktopWindowStack windows_;
    std::vector<DesktopEvent> events_;

    // ---- pointer, cursor and events (DesktopModelPointer.cpp) ------------------------------------
    // Runs the modifying taps, then applies the event and delivers it to
    // the listening taps.
    void dispatchEvent(SystemEvent event);
    void applyEventLocked(const SystemEvent& event);
    void clickLocked(Point location);
    // What the frontmost app does with a key event (DesktopModelApps.cpp).
    void keyEffectsLocked(const SystemEvent& event);
    EventTapRegistry taps_;
    DesktopPointer pointer_;

    DesktopAudioDevices audio_;
};

}  // namespace orvane
