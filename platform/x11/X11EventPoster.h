#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/EventPoster.h"
#include "platform/x11/WheelClicks.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11KeyTable.h"
#include "platform/x11/X11Keymap.h"

namespace orvane {

// Posts events through XTest, as if they came from the X server's own
// devices. Pointer events move the pointer absolutely; buttons are X's
// (left 1, right 3, the others 2, 8, 9…). Pixel scrolls are summed per axis
// into wheel clicks (buttons 4 and 5 vertically, 6 and 7 horizontally), the
// remainder kept for the next scroll. Key codes go through one table to
// keysyms and from there through the server's keymap to keycodes; text is
// typed character by character, through a spare keycode remapped for a
// character the keymap lacks (restored when the poster goes away). Each
// key, button or scroll event's flags are held as Shift, Control, Alt,
// Super and Lock while it is sent and released afterwards; the command flag
// becomes the configured CommandModifier.
class X11EventPoster final : public EventPoster {
  public:
    struct Tuning {
        double pixelsPerWheelClick = 40;
        // How long a read keymap is trusted before it is read again (another
        // client may change the layout).
        std::chrono::milliseconds keymapFreshness{1000};
    };

    X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                   CommandModifier command, Tuning tuning);
    X11EventPoster(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                   CommandModifier command)
        : X11EventPoster(std::move(connection), std::move(displays), command, Tuning{}) {}
    ~X11EventPoster() override;

    bool isAvailable() const override { return available_; }
    void post(const SystemEvent& event) override;
    void warpPointer(Point location, bool reassociate) override;
    double secondsSinceLastEvent(SystemEventType type) const override;

    // A raw press or release seen by the event tap counts as the last event
    // of its type (physical input included).
    void noteEvent(SystemEventType type);
    // The tag (sourceUserData) of the last event posted, which the event tap
    // gives to the XTest events it sees.
    int64_t lastUserData() const { return lastUserData_.load(); }
    CommandModifier commandModifier() const { return command_; }

  private:
    void moveTo(Point location);
    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0);
    void button(const SystemEvent& event, bool down);
    void scroll(const SystemEvent& event);
    void key(const SystemEvent& event);
    void flagsChanged(const SystemEvent& event);
    void typeText(const std::u16string& text);
    void typeScalar(char32_t scalar);
    std::vector<xcb_keycode_t> holdModifiers(uint64_t flags, std::optional<xcb_keycode_t> except);
    void release(const std::vector<xcb_keycode_t>& keys);
    const X11Keymap& keymapLocked();
    void sync();

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    const CommandModifier command_;
    const Tuning tuning_;
    bool available_ = false;
    const std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    X11Keymap keymap_;
    std::chrono::steady_clock::time_point keymapReadAt_{};
    WheelClicks wheel_;
    size_t nextSpare_ = 0;
    std::vector<xcb_keycode_t> remapped_;
    std::map<SystemEventType, std::chrono::steady_clock::time_point> lastEvent_;
    std::atomic<int64_t> lastUserData_{0};
};

}  // namespace orvane
