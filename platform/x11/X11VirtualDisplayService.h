#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/VirtualDisplayService.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11RandrLayout.h"
#include "platform/x11/X11ScreenGrowth.h"

namespace orvane {

// Virtual displays on a real X screen: each is a RandR 1.5 monitor on a
// region of the root beyond the physical outputs, so that nothing of it
// shows on them while window managers place and maximise windows on it as on
// any monitor. The server keeps the pointer on what CRTCs show, so where it
// has a disconnected output with a free CRTC, that output shows the region
// in a mode made for it and the monitor is made of it: the pointer, and
// with it the clicks and moves the host posts, reach the display. Without
// one the monitor has no outputs, and the pointer stops at its edge (logged
// once). Making one grows the framebuffer to hold
// it (the millimetres grow in proportion); removing the last shrinks it back
// to the size it had before.
//
// A display shows up with its first accepted settings at the first mode
// offered, as many pixels wide as the mode's points times two when the
// settings ask for two pixels per point; a rotation of 90 degrees swaps the
// region's sides. IDs are the host's own, 0x40000000 and up: X resource IDs
// (which the physical displays use) never reach that bit, so they never
// collide, and each stays the display's for its life.
//
// The service decides at its start whether the server can do this: RandR
// 1.5 and a framebuffer that may grow beyond its current size (Xorg; not
// Xvfb, whose framebuffer is fixed). Without, every class is unavailable and
// the reason is logged once. What was changed (the framebuffer, monitors,
// outputs switched on and modes made) is written to the data folder's record
// before each change and while it stands; the service puts everything back when its
// last display goes, when it is destroyed, and at its start after a host
// that did not.
//
// Every member may be called from any thread; the displays it made call back
// into it under its lock, never the other way round.
class X11VirtualDisplayService final : public VirtualDisplayService,
                                       public std::enable_shared_from_this<X11VirtualDisplayService> {
    struct Passkey {};

  public:
    struct Parts {
        std::shared_ptr<X11Connection> connection;
        std::shared_ptr<X11Displays> displays;
        // Where the record of changes is kept; empty: nowhere (tests).
        std::filesystem::path dataFolder{};
    };

    static constexpr uint32_t firstDisplayID = 0x40000000;

    static std::shared_ptr<X11VirtualDisplayService> create(Parts parts);
    X11VirtualDisplayService(Passkey, Parts parts);
    ~X11VirtualDisplayService() override;
    X11VirtualDisplayService(const X11VirtualDisplayService&) = delete;
    X11VirtualDisplayService& operator=(const X11VirtualDisplayService&) = delete;

    // Why the server cannot have virtual displays; none when it can.
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }

    bool isClassAvailable(VirtualDisplayClass type) const override;
    std::optional<VirtualDisplayDescriptor> makeDescriptor() override;
    std::optional<VirtualDisplaySettings> makeSettings() override;
    std::optional<VirtualDisplayMode> makeMode(uint32_t width, uint32_t height, double refreshRateHz) override;
    std::shared_ptr<VirtualDisplay> makeDisplay(const VirtualDisplayDescriptor& descriptor) override;

    // ---- for the displays ----------------------------------------------------------------------
    // Shows the display with `settings`; false when they cannot be shown
    // (nothing offered, larger than declared or than the server allows).
    bool show(uint32_t displayID, const VirtualDisplaySettings& settings);
    // Takes the display off the screen and forgets it.
    void remove(uint32_t displayID);

  private:
    struct Made {
        uint32_t displayID = 0;
        std::string name{};
        xcb_atom_t atom = XCB_ATOM_NONE;
        uint32_t maxPixelsWide = 0;
        uint32_t maxPixelsHigh = 0;
        bool shown = false;
        uint32_t pixelWidth = 0;  // the region's sides, turned
        uint32_t pixelHeight = 0;
        DisplayMode mode{};
        // The output showing the region; none when the server has no spare.
        std::optional<X11SpareOutput> spare{};
        uint32_t spareWidth = 0;  // the made mode's sides
        uint32_t spareHeight = 0;
    };

    void probe();
    std::string uniqueNameLocked(const std::string& wanted) const;
    // Places every shown display side by side to the right of the physical
    // outputs and sizes the framebuffer to hold them; back to the size before
    // when none is shown.
    bool layoutLocked();
    void writeRecordLocked();
    // Shows `made`'s region, at `x`, on a spare output when there is one;
    // the outputs its monitor is made of.
    std::vector<uint32_t> showOnOutputLocked(Made& made, uint32_t x);
    // Switches `made`'s output off again and destroys the mode made for it.
    void releaseOutputLocked(Made& made);
    void takeOffScreenLocked(Made& made);
    Made* findLocked(uint32_t displayID);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    const X11RandrLayout randr_;
    const std::filesystem::path recordFile_;
    std::optional<std::string> unavailableReason_;
    std::pair<uint32_t, uint32_t> maximumSize_{};

    std::mutex mutex_;
    std::vector<Made> made_;
    // The framebuffer before the first growth; none while nothing is grown.
    std::optional<X11FramebufferSize> original_;
    uint32_t nextDisplayID_ = firstDisplayID;
    // Set once the server had no spare output or refused one: the rest stay
    // without outputs and the log says so once.
    bool outputsRefused_ = false;
    // Outputs this service showed a display on: some drivers (the dummy one)
    // call an output connected for good once it had a mode, yet it is as
    // spare as before.
    std::vector<uint32_t> usedOutputs_;
};

}  // namespace orvane
