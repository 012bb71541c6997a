#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/x11/X11Connection.h"

namespace orvane {

// What the window layer knows of one top-level client window, read from its
// EWMH and ICCCM properties. Every property is the client's to set, so each
// may be missing or mistyped: such a value is absent here.
struct X11WindowFacts {
    xcb_window_t window = XCB_NONE;
    bool isViewable = false;
    // The client area in root pixels, and the frame around it (the window
    // manager's decoration, from _NET_FRAME_EXTENTS: left, right, top, bottom).
    Rect clientRootPixels{};
    Rect frameRootPixels{};
    std::vector<xcb_atom_t> types{};            // _NET_WM_WINDOW_TYPE
    std::vector<xcb_atom_t> states{};           // _NET_WM_STATE
    std::optional<uint32_t> desktop{};          // _NET_WM_DESKTOP; 0xFFFFFFFF: every desktop
    std::optional<double> opacity{};            // _NET_WM_WINDOW_OPACITY as 0…1
    std::optional<int32_t> pid{};               // _NET_WM_PID
    std::optional<std::string> title{};         // _NET_WM_NAME, else WM_NAME
    std::optional<std::string> className{};     // the class part of WM_CLASS
    std::optional<std::string> instanceName{};  // its instance part
    // _NET_WM_ALLOWED_ACTIONS; none when the window manager sets none.
    std::optional<std::vector<xcb_atom_t>> allowedActions{};
    bool fixedSize = false;               // WM_NORMAL_HINTS: minimum and maximum size equal
    std::vector<xcb_atom_t> protocols{};  // WM_PROTOCOLS
};

// The root window's EWMH state.
struct X11RootFacts {
    std::vector<xcb_window_t> stacking{};  // _NET_CLIENT_LIST_STACKING, bottom to top
    std::vector<xcb_window_t> clients{};   // _NET_CLIENT_LIST, oldest mapped first
    std::optional<uint32_t> currentDesktop{};
    std::optional<xcb_window_t> activeWindow{};
};

class X11WindowFactsReader {
  public:
    explicit X11WindowFactsReader(std::shared_ptr<X11Connection> connection);

    X11RootFacts root() const;
    // The facts of each window, in order; a window that vanished (or whose
    // server did not answer in time) is left out.
    // One deadline covers every reply of the call.
    std::vector<X11WindowFacts> read(const std::vector<xcb_window_t>& windows,
                                     std::chrono::milliseconds timeout = X11Connection::defaultReplyTimeout) const;
    std::optional<X11WindowFacts> read(xcb_window_t window,
                                       std::chrono::milliseconds timeout = X11Connection::defaultReplyTimeout) const;

    const X11Connection& connection() const { return *connection_; }

  private:
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace orvane
