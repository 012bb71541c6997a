#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ScreenLayout.h"

namespace orvane {

// The size of the X screen's framebuffer, in pixels and millimetres.
struct X11FramebufferSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t widthMm = 0;
    uint32_t heightMm = 0;
    friend bool operator==(const X11FramebufferSize&, const X11FramebufferSize&) = default;
};

// A spare output (with a CRTC it was free to use) that shows a virtual
// display's region, so that the server lets the pointer onto it; the mode
// made for it once it is made (0 before).
struct X11SpareOutput {
    uint32_t output = 0;
    uint32_t crtc = 0;
    X11MadeMode mode{};
    friend bool operator==(const X11SpareOutput&, const X11SpareOutput&) = default;
};

// What the host changed on the X screen for its virtual displays: the
// framebuffer as it was before the first growth, the monitors it made and
// the spare outputs it switched on.
// Kept in the data folder while anything is changed, so that a host that
// died (kill -9, a crash) puts the screen back at its next start.
struct X11ScreenGrowthRecord {
    std::string display{};  // the X display it applies to (":0")
    X11FramebufferSize framebuffer{};
    std::vector<std::string> monitors{};
    std::vector<X11SpareOutput> outputs{};
    friend bool operator==(const X11ScreenGrowthRecord&, const X11ScreenGrowthRecord&) = default;
};

// The RandR requests that grow and shrink the framebuffer and add and remove
// monitors without outputs, each answered by the server before it returns,
// and the record file. A free-standing set of operations on a connection:
// X11VirtualDisplayService decides what to make, this carries it out.
struct X11ScreenGrowth {
    // The record file's name in the data folder, and the most of it read:
    // a record names a handful of monitors, 64 KiB is far beyond it.
    static constexpr const char* recordFileName = "virtual_displays.json";
    static constexpr size_t maxRecordBytes = 64 * 1024;

    // The framebuffer now; none when the server does not answer.
    static std::optional<X11FramebufferSize> framebuffer(const X11Connection& connection);
    // The largest framebuffer the server allows; none without an answer.
    static std::optional<std::pair<uint32_t, uint32_t>> maximumSize(const X11Connection& connection);
    // Whether the server took the new size.
    static bool resize(const X11Connection& connection, const X11FramebufferSize& size);
    // Adds or moves the monitor `name` onto `rootPixels`, made of `outputs`
    // (none: a region no output shows).
    static bool setMonitor(const X11Connection& connection, xcb_atom_t name, const Rect& rootPixels,
                           const X11FramebufferSize& screen, const std::vector<uint32_t>& outputs = {});
    static void deleteMonitor(const X11Connection& connection, xcb_atom_t name);
    // The names of the screen's monitors that have no outputs but those in
    // `allowed`.
    static std::vector<std::string> outputlessMonitors(const X11Connection& connection,
                                                       const std::vector<uint32_t>& allowed = {});
    // A disconnected output nothing shows (or one of `reusable`, which the
    // caller switched on and off before), with a CRTC that is off, neither
    // among `taken`'s; none when the server has no such pair.
    static std::optional<X11SpareOutput> spareOutput(const X11Connection& connection,
                                                     const std::vector<X11SpareOutput>& taken,
                                                     const std::vector<uint32_t>& reusable);

    static std::expected<void, std::string> writeRecord(const std::filesystem::path& file,
                                                        const X11ScreenGrowthRecord& record);
    static std::expected<X11ScreenGrowthRecord, std::string> readRecord(const std::filesystem::path& file);
    // Puts back what a record left by an earlier host says, when it applies
    // to this connection's display, and removes the record. Returns what was
    // done, for the log (empty: nothing to put back).
    static std::string restoreFromRecord(const std::shared_ptr<X11Connection>& connection,
                                         const std::filesystem::path& file);
};

}  // namespace orvane
