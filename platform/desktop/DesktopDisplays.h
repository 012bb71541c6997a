#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/DesktopScene.h"
#include "platform/desktop/DisplayConfiguration.h"
#include "platform/desktop/DisplaySimulation.h"
#include "platform/desktop/VirtualDisplayService.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The simulated desktop's displays: their modes, mirroring and online state,
// the virtual displays with their late and wrong adoptions, the scripted
// failures of each step, and the record of every request with its time.
//
// It shares nothing with the windows and apps, so it keeps its own mutex;
// changes that land late run as tasks of the desktop's queue, and only while
// this part lives. Scripting a display that does not exist is a programming
// error of the test and is checked. Every member may be called from any
// thread.
class DesktopDisplays : public std::enable_shared_from_this<DesktopDisplays> {
    struct Passkey {};

  public:
    static std::shared_ptr<DesktopDisplays> create(std::shared_ptr<SerialQueue> queue, const Clock& clock,
                                                   std::vector<SceneDisplay> displays);
    DesktopDisplays(Passkey, std::shared_ptr<SerialQueue> queue, const Clock& clock,
                    std::vector<SceneDisplay> displays);

    DesktopDisplays(const DesktopDisplays&) = delete;
    DesktopDisplays& operator=(const DesktopDisplays&) = delete;

    std::optional<SceneDisplay> display(uint32_t displayID) const;
    std::vector<SceneDisplay> displays() const;
    uint32_t mainDisplayID() const;
    // The latest maxRecords requests, oldest first.
    std::vector<DisplayRecord> records() const;
    static constexpr size_t maxRecords = 4096;

    // ---- scripting -----------------------------------------------------------------------------
    // A new mode; the display's bounds take the mode's size in points.
    void setMode(uint32_t displayID, DisplayMode mode);
    void setOnline(uint32_t displayID, bool online);
    // 0 ends the mirroring.
    void setMirror(uint32_t displayID, uint32_t primaryDisplayID);
    // The offered modes; empty: the current mode alone.
    void setModes(uint32_t displayID, std::vector<DisplayMode> modes);

    // Makes `times` calls of the step fail, after `after` calls that still
    // succeed; a negative count makes every call from then on fail, 0 heals it.
    void failStep(DisplayStep step, int times = 1, int after = 0);
    // Whether this call of the step fails (using up one scripted failure).
    bool takeFault(DisplayStep step);

    // ---- requests, as the display adapters make them -------------------------------------------
    // The modes the display offers, in order; none for an unknown display.
    std::optional<std::vector<DisplayMode>> offeredModes(uint32_t displayID) const;
    // A mode switch: refused unless the display offers the mode; a virtual
    // display takes it after its adoption delay. Recorded.
    DisplayStatus requestMode(uint32_t displayID, const DisplayMode& mode);
    // Every (display, primary) pair at once, as one completed configuration. Recorded.
    DisplayStatus applyMirrorConfiguration(std::span<const std::pair<uint32_t, uint32_t>> mirrors);

    void setVirtualBehaviour(VirtualDisplayBehaviour behaviour);
    // A new virtual display's ID, not online until its first accepted offer. Recorded.
    uint32_t registerVirtual(std::string name, uint32_t maxPixelsWide, uint32_t maxPixelsHigh);
    // An offer of settings to a registered virtual display, as its behaviour
    // says; refused when a mode needs more pixels than the display declared
    // (0: no limit). Recorded.
    bool offerVirtualSettings(uint32_t displayID, const VirtualDisplaySettings& settings);
    // Takes the display off the desktop, if it is still there (displays
    // mirroring it stop mirroring). Recorded as ended or removed.
    void removeVirtual(uint32_t displayID, bool endedBySystem);

  private:
    struct VirtualSlot {
        uint32_t displayID = 0;
        std::string name{};
        // Each bumps with every change, so that a late change that was
        // overtaken by a newer one lands nowhere.
        uint64_t modeSerial = 0;
        uint64_t rotationSerial = 0;
        uint32_t targetRotation = 0;  // the rotation last offered, landed or not
        uint32_t maxPixelsWide = 0;
        uint32_t maxPixelsHigh = 0;
    };
    struct Fault {
        DisplayStep step{};
        int after = 0;  // calls that still succeed first
        int times = 0;  // failing calls then; negative: all
    };

    SceneDisplay& displayLocked(uint32_t displayID);
    SceneDisplay* findDisplayLocked(uint32_t displayID);
    bool takeFaultLocked(DisplayStep step);
    VirtualSlot* virtualSlotLocked(uint32_t displayID);
    void recordLocked(DisplayRecord record);
    // Runs `change` (under the mutex) now, or after `delay` unless a newer
    // change of the same kind (the same counter) came first.
    void changeLaterLocked(uint32_t displayID, uint64_t VirtualSlot::*counter, std::chrono::milliseconds delay,
                           std::function<void()> change);
    // Sets the mode now, or after `delay` unless another change came first.
    void changeModeLocked(uint32_t displayID, DisplayMode mode, std::chrono::milliseconds delay);
    void changeRotationLocked(uint32_t displayID, uint32_t rotation, std::chrono::milliseconds delay);
    void joinVirtualDisplayLocked(const VirtualSlot& slot, std::vector<DisplayMode> modes);
    void adoptOfferLocked(uint32_t displayID, const std::vector<DisplayMode>& modes);

    const std::shared_ptr<SerialQueue> queue_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<SceneDisplay> displays_;
    std::vector<DisplayRecord> records_;
    std::vector<Fault> faults_;
    VirtualDisplayBehaviour virtualBehaviour_;
    std::vector<VirtualSlot> virtualSlots_;
    uint32_t lastVirtualDisplayID_ = 0;
};

}  // namespace orvane
