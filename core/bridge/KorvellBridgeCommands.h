#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellHTTPAuthentication.h"
#include "core/bridge/KorvellHTTPRequest.h"
#include "core/bridge/KorvellHTTPResponse.h"
#include "core/bridge/KorvellInputTranslator.h"
#include "core/bridge/KorvellRealtimePacket.h"
#include "core/wire/InputEvent.h"

namespace orvane {

// What one step of companion input asks of the owner, in this order.
struct KorvellBridgeInputActions {
    bool pointerActivity = false;
    std::optional<bool> gamepadActivity{};  // reported before the events
    std::vector<InputEvent> events{};
    bool gamepadReleased = false;  // onGamepadActivity(false) after the events
    // A screenshot of the remote host, after the events: the owner's handler
    // when there is one, else the screenshot quick action.
    bool screenshot = false;

    friend bool operator==(const KorvellBridgeInputActions&, const KorvellBridgeInputActions&) = default;
};

// The companion's commands and the controls they hold on the remote host.
// It owns the input translator, so pointer and button commands of the HTTP
// API and the realtime channel's packets agree on what is held, and the
// times of the last accepted input that the watchdog's release step goes by.
//
// It decides what a command request (/api/v2/cmd, the window routes and
// /api/v2/gamepad) does and answers it; numbers that are not finite as 32-bit
// floats count as unparsable, and long texts go as several events that the
// wire carries whole. Authenticating the request, performing the actions,
// the remote host's windows and sending rumble are its neighbours'.
//
// Its state has its own lock, held for short steps and never while a
// neighbour runs; the owner may call it with its own lock held.
class KorvellBridgeCommands {
  public:
    using Actions = KorvellBridgeInputActions;

    struct Rumble {
        uint8_t largeMotor = 0;
        uint8_t smallMotor = 0;
        uint16_t durationMs = 0;
        friend bool operator==(const Rumble&, const Rumble&) = default;
    };

    // Each is called without this object's lock and may call it again.
    struct Neighbours {
        // Performs the actions of a command (forwards the events, reports activity).
        std::function<void(Actions actions)> perform;
        // The remote host's windows, which a window request may name by index.
        std::function<std::vector<KorvellBridgeRemoteContext::WindowEntry>()> windows;
        std::function<void(const std::string& windowID)> focusWindow;
        std::function<void(const std::string& windowID)> closeWindow;
        // Rumble for the device that signed the request.
        std::function<void(Rumble rumble, const std::string& deviceID)> sendRumble;
        // The remote host's platform as the gamepad answer names it.
        std::function<std::string()> platformWireValue;
    };

    // What the watchdog and the tests see of the held controls.
    struct DebugState {
        std::set<uint8_t> heldMouseButtons{};
        bool gamepadActive = false;
        GamepadProfile gamepadProfile = GamepadProfile::xbox360;
        uint64_t lastInputNs = 0;         // 0: none
        uint64_t lastGamepadInputNs = 0;  // 0: none
        friend bool operator==(const DebugState&, const DebugState&) = default;
    };

    explicit KorvellBridgeCommands(Neighbours neighbours);
    KorvellBridgeCommands(const KorvellBridgeCommands&) = delete;
    KorvellBridgeCommands& operator=(const KorvellBridgeCommands&) = delete;

    // --- Authenticated HTTP requests; each performs its actions before answering.

    // /api/v2/cmd: a JSON {"action", "argument"} body, or the query's `c`
    // (move, scroll, zoom, click, down, up, text, type, key, esc, ret,
    // screenshot, or a shortcut name) with its arguments. 400 without either.
    KorvellHTTPResponse handleCommand(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth);
    // Focus or close the window the request names; 400 when it names none.
    KorvellHTTPResponse handleWindow(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth,
                                     bool close);
    // The game pad's profile, release and rumble; answers the pad's state.
    KorvellHTTPResponse handleGamepad(const KorvellHTTPRequest& request, const KorvellAuthenticatedHTTP& auth);

    // --- The realtime channel and the owner.

    // An accepted realtime packet at `nowNs` (monotonic): translated, and the
    // time of the last input (and of the last pad input) noted. A heartbeat
    // only counts as input.
    [[nodiscard]] Actions applyPacket(const KorvellRealtimePacket& packet, uint64_t nowNs);
    // The watchdog's step: the game pad after `gamepadTimeoutSeconds` without
    // pad input (or any input, when it had none), held mouse buttons after
    // `buttonTimeoutSeconds` without any input. A time of 0 or later than
    // `nowNs` never releases anything.
    [[nodiscard]] Actions releaseStale(uint64_t nowNs, double buttonTimeoutSeconds, double gamepadTimeoutSeconds);
    // Every held button and the game pad.
    [[nodiscard]] Actions releaseAll();
    // Forgets when input last came, as a stopped bridge has had none.
    void forgetLastInput();

    DebugState debugState() const;

  private:
    // The query form of /api/v2/cmd; nothing when `c` is missing.
    std::optional<Actions> queryCommandLocked(const KorvellHTTPRequest& request);
    void namedCommandLocked(std::string_view action, std::optional<std::string_view> argument, Actions& actions);
    void translateLocked(const KorvellRealtimePacket& packet, Actions& actions);
    void releaseAllLocked(Actions& actions);

    const Neighbours neighbours_;

    mutable std::mutex lock_;
    // Guarded by lock_.
    KorvellInputTranslator translator_{1.0};
    uint64_t lastInputNs_ = 0;
    uint64_t lastGamepadInputNs_ = 0;
};

}  // namespace orvane
