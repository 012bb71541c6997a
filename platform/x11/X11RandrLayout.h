#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ScreenLayout.h"

namespace orvane {

// Reads and sets an X screen's arrangement through RandR 1.5: the
// framebuffer, the CRTCs with their transforms and the client-set monitors.
// It decides nothing about what the arrangement should be; the display
// configuration does. Every call waits for the server with the connection's
// deadline, so a stuck server fails a call rather than hanging it.
class X11RandrLayout {
  public:
    explicit X11RandrLayout(std::shared_ptr<X11Connection> connection);

    // The screen as it is now; none without RandR 1.5 or when the server
    // does not answer.
    std::optional<X11ScreenLayout> read() const;

    // Puts the screen into `target`, in the order the server accepts at every
    // step: the framebuffer grows to hold both arrangements, each CRTC takes
    // its transform and then its configuration, the monitors are set, and
    // the framebuffer takes the target's size. CRTCs and monitors the target
    // does not list are left alone. False at the first step the server
    // refuses; what was done before it stays (the caller puts back a layout
    // it read).
    [[nodiscard]] bool apply(const X11ScreenLayout& target) const;

    // Sets one CRTC's mode, place, rotation and outputs as `crtc` says,
    // leaving its transform and the rest of the screen alone.
    [[nodiscard]] bool setCrtc(const X11CrtcLayout& crtc) const;

    // Whether the server can transform what `crtc` scans out (many drivers,
    // the dummy one among them, cannot).
    bool supportsTransforms(uint32_t crtc) const;
    // The size of mode `mode` in pixels; none for an unknown mode.
    std::optional<std::pair<uint16_t, uint16_t>> modeSize(uint32_t mode) const;

    // Makes a mode of this size at about 60 Hz, named `name`, and offers it
    // on `outputs`; none when the server refuses.
    std::optional<X11MadeMode> makeMode(const std::string& name, uint16_t width, uint16_t height,
                                        const std::vector<uint32_t>& outputs) const;
    // Takes a made mode off its outputs and destroys it; a mode the server
    // no longer has is fine.
    void removeMode(const X11MadeMode& made) const;

  private:
    bool setScreenSize(uint16_t width, uint16_t height, uint32_t widthMm, uint32_t heightMm) const;
    bool setCrtc(const X11CrtcLayout& crtc, uint32_t configTimestamp) const;
    bool setMonitor(const X11MonitorLayout& monitor) const;
    bool succeeded(xcb_void_cookie_t cookie) const;

    std::shared_ptr<X11Connection> connection_;
    bool hasRandr15_ = false;
};

// The 16.16 transform that scales a `sourceWidth`×`sourceHeight` region
// onto a mode of `modeWidth`×`modeHeight` (as `xrandr --scale-from` does),
// for a CRTC turned by `rotation` (a quarter turn swaps the mode's sides).
std::vector<int32_t> scalingTransform(uint16_t sourceWidth, uint16_t sourceHeight, uint16_t modeWidth,
                                      uint16_t modeHeight, uint16_t rotation);
// A framebuffer side's millimetres when it goes from `fromPixels` to
// `pixels` at the same density (96 dpi when it had none).
uint32_t scaledMillimetres(uint32_t millimetres, uint16_t pixels, uint16_t fromPixels);
// The identity transform in the same form.
std::vector<int32_t> identityTransform();

}  // namespace orvane
