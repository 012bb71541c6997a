#include "platform/x11/X11Connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace orvane {

void X11Free::operator()(void* pointer) const { std::free(pointer); }

std::expected<std::shared_ptr<X11Connection>, std::string> X11Connection::open(const std::string& display) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (name == nullptr || name[0] == '\0')
        return std::unexpected(std::string("no X display given (DISPLAY is unset)"));
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name, &screenNumber);
    if (const int error = xcb_connection_has_error(connection); error != 0) {
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("cannot connect to the X display \"{}\" (error {})", name, error));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; screens.rem > 0 && index < screenNumber; ++index) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return std::unexpected(fmt::format("the X display \"{}\" has no screen {}", name, screenNumber));
    }
    return std::shared_ptr<X11Connection>(new X11Connection(connection, screens.data, name));
}

X11Connection::X11Connection(xcb_connection_t* connection, const xcb_screen_t* screen, std::string displayName)
    : connection_(connection), screen_(screen), displayName_(std::move(displayName)) {}

X11Connection::~X11Connection() { xcb_disconnect(connection_); }

void* X11Connection::waitReplyRaw(unsigned int sequence, std::chrono::milliseconds timeout) const {
    xcb_flush(connection_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &error) != 0) {
            std::free(error);
            return reply;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || hasError()) break;
        // Another thread reading the same connection may take our reply off
        // the socket, so the wait is sliced rather than trusting the fd alone.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd descriptor{.fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0};
        ::poll(&descriptor, 1, static_cast<int>(std::clamp<long>(left, 1, 2)));
    }
    xcb_discard_reply(connection_, sequence);
    return nullptr;
}

void X11Connection::sendRootMessage(xcb_window_t window, std::string_view type, std::array<uint32_t, 5> data) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection_, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

xcb_atom_t X11Connection::atom(std::string_view name) const {
    const std::string key(name);
    {
        std::lock_guard guard(mutex_);
        if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    }
    auto reply = waitReply<xcb_intern_atom_reply_t>(
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(key.size()), key.data()));
    if (!reply) return XCB_ATOM_NONE;
    std::lock_guard guard(mutex_);
    atoms_.emplace(key, reply->atom);
    return reply->atom;
}

}  // namespace orvane
