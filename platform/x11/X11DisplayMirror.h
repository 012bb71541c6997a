#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/DisplayConfiguration.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11RandrLayout.h"

namespace orvane {

// Mirroring on an X screen: the physical outputs show a client-set monitor
// (a virtual display) instead of their own part of the root. X cannot make
// two monitors show one picture, so the screen is rearranged: the monitor
// moves to the root's origin, the framebuffer shrinks to its size, and every
// mirrored output's CRTC scans that region out from the origin, scaled onto
// its own mode by a RandR transform (filter "bilinear"). Where the driver
// has no transforms (the dummy driver), the outputs take a mode of the
// monitor's size made for the purpose, so the picture is shown unscaled.
//
// The screen's arrangement is read before the first change and written to
// the data folder; releasing puts it back whole, and a host that died
// mirrored puts it back at its next start (restoreAfterCrash). Every member
// may be called from any thread; the operations run one at a time.
class X11DisplayMirror {
  public:
    // What a mode made for mirroring is called on the server.
    static constexpr const char* madeModePrefix = "orvane-mirror-";

    // `dataFolder` empty: nothing is written (a crash then leaves the screen
    // as it was mirrored).
    X11DisplayMirror(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                     std::filesystem::path dataFolder);
    // Puts the screen back when it is still mirrored.
    ~X11DisplayMirror();
    X11DisplayMirror(const X11DisplayMirror&) = delete;
    X11DisplayMirror& operator=(const X11DisplayMirror&) = delete;

    // Makes each of `displayIDs` (monitors with an output) show
    // `masterDisplayID` (a client-set monitor). A mirroring already in place
    // is put back first. illegalArgument for a display that is not of that
    // kind; failure when the server refuses a step, after which the screen
    // is as it was.
    DisplayStatus mirror(uint32_t masterDisplayID, const std::vector<uint32_t>& displayIDs);
    // Puts the screen back as it was before mirroring; success when nothing
    // is mirrored.
    DisplayStatus release();
    // The display that `displayID` mirrors, 0 for none.
    uint32_t masterOf(uint32_t displayID) const;

    // Puts back the arrangement that a previous run recorded and did not
    // release, when it was recorded on this display. A record that cannot
    // be read is removed; one that cannot be applied stays for the next
    // start.
    void restoreAfterCrash();

  private:
    struct Mirrored {
        uint32_t masterDisplayID = 0;
        std::vector<uint32_t> displayIDs{};
        X11ScreenLayout saved{};
    };

    std::optional<X11ScreenLayout> mirroredLayout(const X11ScreenLayout& saved, uint32_t masterDisplayID,
                                                  const std::vector<uint32_t>& displayIDs);
    bool describesThisScreen(const X11ScreenLayout& saved) const;
    bool putBack(const X11ScreenLayout& saved);
    bool writeRecord(const X11ScreenLayout& layout) const;
    void removeRecord() const;
    std::filesystem::path recordPath() const;

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    X11RandrLayout randr_;
    std::filesystem::path dataFolder_;
    // Serialises the operations; guards mirrored_.
    mutable std::mutex mutex_;
    std::optional<Mirrored> mirrored_;
};

}  // namespace orvane
