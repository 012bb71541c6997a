#pragma once

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane {

// A reply or error of XCB, freed with free().
struct X11Free {
    void operator()(void* pointer) const;
};
template <class Reply>
using X11Reply = std::unique_ptr<Reply, X11Free>;

// One connection to an X server and the facts every reader of it needs: the
// root window of the default screen and interned atoms. XCB is thread-safe,
// so callers on any thread share it; each waits for its own reply with a
// deadline (waitReply), so a stuck server costs a caller at most that long.
// The capture streams and the clipboard owner open connections of their own
// (a long grab or a selection transfer then holds up no other caller).
class X11Connection {
  public:
    // How long a reply may take before the caller gives up on it.
    static constexpr std::chrono::milliseconds defaultReplyTimeout{1000};

    // Connects to `display` (empty: the DISPLAY variable); fails with one
    // line saying why.
    static std::expected<std::shared_ptr<X11Connection>, std::string> open(const std::string& display);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* raw() const { return connection_; }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    const std::string& displayName() const { return displayName_; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

    // The atom of `name`, interned once and kept; XCB_ATOM_NONE when the
    // server does not answer in time.
    xcb_atom_t atom(std::string_view name) const;

    // Waits for the reply of request `sequence` until `timeout` passes; none
    // on an X error, a broken connection or a late reply (which is then
    // discarded when it comes).
    void* waitReplyRaw(unsigned int sequence, std::chrono::milliseconds timeout) const;
    template <class Reply, class Cookie>
    X11Reply<Reply> waitReply(Cookie cookie, std::chrono::milliseconds timeout = defaultReplyTimeout) const {
        return X11Reply<Reply>(static_cast<Reply*>(waitReplyRaw(cookie.sequence, timeout)));
    }

    // Sends a 32-bit client message about `window` to the root, where the
    // window manager takes its EWMH and ICCCM requests.
    void sendRootMessage(xcb_window_t window, std::string_view type, std::array<uint32_t, 5> data) const;

  private:
    X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string displayName);

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    std::string displayName_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace orvane
