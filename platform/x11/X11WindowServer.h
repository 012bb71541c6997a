#pragma once

#include <memory>

#include "platform/desktop/WindowServer.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11WindowFacts.h"

namespace orvane {

// The window server of an X screen with an EWMH window manager. The window
// list is _NET_CLIENT_LIST_STACKING reversed (front first); a window's number
// is its client XID and its bounds are its frame (the client area grown by
// _NET_FRAME_EXTENTS) in global points. Normal and dialog windows are on
// layer 0, docks above, desktop windows below. A window is on screen when it
// is viewable, on the current desktop (other desktops act as spaces) and not
// hidden. Displays are X11Displays' monitors; none mirrors another.
class X11WindowServer final : public WindowServer {
  public:
    static constexpr int32_t normalLayer = 0;
    static constexpr int32_t dockLayer = 20;
    static constexpr int32_t desktopLayer = -1;

    X11WindowServer(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays);

    std::optional<std::vector<WindowListEntry>> windowList(WindowListQuery query) const override;
    std::optional<WindowListEntry> window(uint32_t windowNumber) const override;
    std::vector<uint32_t> onlineDisplays() const override;
    std::vector<uint32_t> activeDisplays() const override;
    uint32_t mainDisplayID() const override;
    std::optional<Rect> displayBounds(uint32_t displayID) const override;
    std::optional<DisplayMode> currentMode(uint32_t displayID) const override;
    uint32_t mirrorSetPrimary(uint32_t displayID) const override;

    // The entry of one window's facts, as the list gives it.
    WindowListEntry entry(const X11WindowFacts& facts, const X11RootFacts& root, Point origin) const;
    int32_t layerOf(const X11WindowFacts& facts) const;
    bool isOnScreen(const X11WindowFacts& facts, const X11RootFacts& root) const;

  private:
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    X11WindowFactsReader reader_;
};

}  // namespace orvane
