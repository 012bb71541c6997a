#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/desktop/EventTaps.h"
#include "platform/runtime/Runtime.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11Keymap.h"

namespace orvane {

class X11EventTap;

// Event taps on an X server through XInput 2 raw events on the root, read by
// one runtime thread over a connection of its own. Each raw event becomes a
// SystemEvent at the pointer's position with the modifiers held; events of
// an XTEST device (ours, or any other XTest user's) are synthetic and carry
// the poster's last tag. X has delivered an event before anyone hears of it,
// so a modifying tap cannot hold it back: a move of a pointer event's
// location becomes a warp of the pointer to where the tap put it. Raw presses
// of every device feed the poster's secondsSinceLastEvent.
class X11EventTaps final : public EventTaps, public std::enable_shared_from_this<X11EventTaps> {
    struct Passkey {};

  public:
    // How long the reader waits for the server before it checks for a stop.
    static constexpr int pollMilliseconds = 50;

    // None when the display cannot be reached or has no XInput 2.
    static std::shared_ptr<X11EventTaps> create(Runtime& runtime, const std::string& display,
                                                std::shared_ptr<X11Displays> displays,
                                                std::shared_ptr<X11EventPoster> poster);
    X11EventTaps(Passkey, std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                 std::shared_ptr<X11EventPoster> poster);
    ~X11EventTaps() override;

    std::shared_ptr<EventTap> createListenOnlyTap(SystemEventMask mask, std::shared_ptr<SerialQueue> queue,
                                                  Handler handler) override;
    std::shared_ptr<EventTap> createSessionTap(SystemEventMask mask, ModifyingHandler handler) override;

    // Runs on the reader thread for each change of a root window property
    // (the workspace's notifications come from these).
    void setRootPropertyHandler(std::function<void(xcb_atom_t property)> handler);
    // Runs on the reader thread when RandR reports a change of the screen,
    // a CRTC or an output (size, mode, arrangement, monitors).
    void setScreenChangeHandler(std::function<void()> handler);

  private:
    bool selectRawEvents();
    void readLoop();
    void handle(const xcb_generic_event_t& event);
    std::optional<SystemEvent> translate(uint16_t type, uint32_t detail, bool synthetic);
    void deliver(SystemEvent event);

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    std::shared_ptr<X11EventPoster> poster_;
    uint8_t xinputOpcode_ = 0;
    uint8_t randrFirstEvent_ = 0;  // 0: no RandR
    std::vector<uint16_t> xtestDevices_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<RuntimeThread> reader_;

    // Touched only by the reader thread.
    X11Keymap keymap_;
    std::chrono::steady_clock::time_point keymapReadAt_{};

    std::mutex mutex_;
    std::vector<std::weak_ptr<X11EventTap>> taps_;
    std::function<void(xcb_atom_t)> rootPropertyHandler_;
    std::function<void()> screenChangeHandler_;
};

// Where the server has no XInput 2 nothing can be watched: every tap is
// refused, as for a process that may not watch input.
class MissingEventTaps final : public EventTaps {
  public:
    std::shared_ptr<EventTap> createListenOnlyTap(SystemEventMask, std::shared_ptr<SerialQueue>, Handler) override {
        return nullptr;
    }
    std::shared_ptr<EventTap> createSessionTap(SystemEventMask, ModifyingHandler) override { return nullptr; }
};

}  // namespace orvane
