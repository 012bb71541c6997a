// The X11 tests' own client: one window of four vertical colour stripes
// (red, green, blue, white) at a given frame, which prints every button and
// key it gets on stdout, one line each, and ends on WM_DELETE_WINDOW.
//
//   orvane_x11_test_client <x> <y> <width> <height> [title] [--fixed]
//
// Lines: "window <xid>" once mapped, "button <n> <x> <y>" (window-relative),
// "key <keycode> <state> <keysym in hex>". --fixed sets equal minimum and maximum sizes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xcb/xcb.h>

namespace {

constexpr uint32_t stripeColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void setProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 uint8_t format, uint32_t count, const void* data) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

void draw(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t* contexts, int width, int height) {
    for (int stripe = 0; stripe < 4; ++stripe) {
        const int left = width * stripe / 4;
        const int right = width * (stripe + 1) / 4;
        xcb_rectangle_t rectangle{static_cast<int16_t>(left), 0, static_cast<uint16_t>(right - left),
                                  static_cast<uint16_t>(height)};
        xcb_poly_fill_rectangle(connection, window, contexts[stripe], 1, &rectangle);
    }
    xcb_flush(connection);
}

// The keysym the key gives now, read afresh: the keymap may have changed
// just before the key came (a character typed through a remapped keycode).
uint32_t keysymOf(xcb_connection_t* connection, xcb_keycode_t keycode, bool shifted) {
    auto* reply = xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, keycode, 1), nullptr);
    if (reply == nullptr) return 0;
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
    uint32_t keysym = count > 0 ? keysyms[0] : 0;
    if (shifted && count > 1 && keysyms[1] != 0) keysym = keysyms[1];
    std::free(reply);
    return keysym;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s x y width height [title] [--fixed]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const std::string title = argc > 5 ? argv[5] : "Orvane stripes";
    const bool fixed = argc > 6 && std::strcmp(argv[6], "--fixed") == 0;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_gcontext_t contexts[4];
    for (int stripe = 0; stripe < 4; ++stripe) {
        contexts[stripe] = xcb_generate_id(connection);
        xcb_create_gc(connection, contexts[stripe], window, XCB_GC_FOREGROUND, &stripeColours[stripe]);
    }

    const xcb_atom_t utf8 = intern(connection, "UTF8_STRING");
    setProperty(connection, window, intern(connection, "_NET_WM_NAME"), utf8, 8, static_cast<uint32_t>(title.size()),
                title.data());
    setProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()),
                title.data());
    const char windowClass[] = "orvane-stripes\0OrvaneStripes";
    setProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass, windowClass);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    setProperty(connection, window, intern(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const xcb_atom_t deleteWindow = intern(connection, "WM_DELETE_WINDOW");
    setProperty(connection, window, intern(connection, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
    // WM_NORMAL_HINTS: flags, x, y, width, height, min, max, increments,
    // aspects, base size, gravity (18 words). USPosition | USSize, and the
    // minimum and maximum sizes when fixed.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2 | (fixed ? (16 | 32) : 0);
    hints[1] = static_cast<uint32_t>(x);
    hints[2] = static_cast<uint32_t>(y);
    hints[3] = static_cast<uint32_t>(width);
    hints[4] = static_cast<uint32_t>(height);
    hints[5] = hints[7] = static_cast<uint32_t>(width);
    hints[6] = hints[8] = static_cast<uint32_t>(height);
    setProperty(connection, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    std::printf("window %u\n", window);
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        switch (event->response_type & 0x7F) {
            case XCB_EXPOSE: draw(connection, window, contexts, width, height); break;
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                width = configure->width;
                height = configure->height;
                break;
            }
            case XCB_BUTTON_PRESS: {
                const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
                std::printf("button %u %d %d\n", press->detail, press->event_x, press->event_y);
                break;
            }
            case XCB_KEY_PRESS: {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                std::printf("key %u %u 0x%x\n", press->detail, press->state,
                            keysymOf(connection, press->detail, (press->state & XCB_MOD_MASK_SHIFT) != 0));
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->data.data32[0] == deleteWindow) {
                    std::free(event);
                    xcb_disconnect(connection);
                    return 0;
                }
                break;
            }
            default: break;
        }
        std::fflush(stdout);
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
