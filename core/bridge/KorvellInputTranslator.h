#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge/KorvellRealtimePacket.h"
#include "core/wire/InputEvent.h"

namespace orvane {

// Turns a companion's realtime packets into this client's own input events,
// which the bridge forwards in list order. It keeps the only state input
// needs across packets: the sub-pixel remainders of pointer motion, the mouse
// buttons the companion holds, and whether a virtual game pad is connected.
// It also makes the release events the bridge sends when a companion goes
// quiet or leaves. When to release is the bridge's decision, not this type's.
//
// A plain value with no lock and no I/O: the bridge keeps one inside its
// state and mutates it under its own lock. The static functions are pure.
//
// Pointer motion is accelerated against a 120 Hz reference frame; all maths
// stays in double, and a result that does not fit a finite float moves
// nothing. Button and scroll events carry the position (-1, -1): "where the
// pointer is".
class KorvellInputTranslator {
  public:
    // One frame at 120 Hz: 8.333… ms.
    static constexpr double referenceFrameMs = 1000.0 / 120.0;

    explicit KorvellInputTranslator(double sensitivity) : sensitivity_(sensitivity) {}

    // The events of one packet, possibly none, and never more than linear in
    // its size: a key combo gives at most 32 events, or 32 per piece when it
    // holds modifiers alone; a text delta 130 plus one per 1000 text bytes (or
    // fewer); a game-pad packet three; anything else two.
    std::vector<InputEvent> translate(const KorvellRealtimePacket& packet);
    // Releases every held button (ascending) and the game pad; clears the remainders.
    std::vector<InputEvent> releaseAllHeldControls();
    // Releases the game pad alone: [zeroed releaseAll state, disconnect], or nothing when none is connected.
    std::vector<InputEvent> releaseGamepadOnly();
    void setActiveGamepadProfile(GamepadProfile profile) { activeGamepadProfile_ = profile; }

    const std::set<uint8_t>& heldMouseButtons() const { return heldMouseButtons_; }
    bool isGamepadActive() const { return isGamepadActive_; }
    GamepadProfile activeGamepadProfile() const { return activeGamepadProfile_; }
    double sensitivity() const { return sensitivity_; }
    void setSensitivity(double sensitivity) { sensitivity_ = sensitivity; }

    // For the bridge alone: the motion not yet emitted, and the sequence
    // number of the last game-pad state (its gamepad answer reports it).
    double remainderX() const { return remainderX_; }
    double remainderY() const { return remainderY_; }
    uint16_t gamepadSeq() const { return gamepadSeq_; }

    // ---- Pointer acceleration (pure) ----

    // The accelerated motion: (0, 0) for non-finite deltas, a sensitivity not
    // above 0 or not finite, no motion, or a product that does not fit a
    // finite float (the type the motion is sent as). The
    // speed is normalised to the reference frame with the frame ratio held
    // within 0.25 to 12 (dtMs 0 leaves it as it is).
    static std::pair<double, double> acceleratedDelta(double dx, double dy, uint16_t dtMs, double sensitivity,
                                                      bool dragging);
    // 0.65 at rest towards 8.5: 1.689 at 1, 3.565 at 5, 5.049 at 10.
    static double cursorGain(double speed);
    // 1.1 at rest towards 3.2 while a button is held: 1.816 at 5, 2.287 at 10.
    static double dragGain(double speed);
    // The right stick plus the gyro, each axis saturated, when `flags` asks
    // for gyro (0x04) or trackpad (0x02) aim and the gyro moved.
    static std::pair<int16_t, int16_t> blendGyroIntoRightStick(int16_t rightX, int16_t rightY, int16_t gyroX,
                                                               int16_t gyroY, uint8_t flags);

    // ---- Key names and text (pure) ----

    // The virtual key code of a key name, lower-cased (full Unicode, root
    // locale) but not trimmed; nothing for a name not in the table.
    static std::optional<uint16_t> macVirtualKeyCode(std::string_view name);
    // "cmd+shift+k": the last non-modifier piece pressed with the modifiers in
    // its events' modifier sets, `repeatCount` (1 to 16) times. Modifiers
    // alone are pressed in order and released in reverse. An unknown key
    // name, or no piece at all, gives nothing.
    static std::vector<InputEvent> translateKeyCombo(std::string_view spec, int repeatCount);
    // Up to 64 backspace presses, the text (split where one event could not
    // carry it whole, see InputEvent::unicodeTextEvents), then Return.
    static std::vector<InputEvent> translateTypeDelta(int backspaces, std::string_view text, bool pressReturn);

    // How many names the key table holds.
    static size_t keyNameCount();

  private:
    std::vector<InputEvent> translateMove(const KorvellRealtimePacket::Move& move);
    std::vector<InputEvent> translateButton(const KorvellRealtimePacket::Button& button);
    std::vector<InputEvent> translateGamepad(const KorvellRealtimePacket::GamepadState& state);
    // The zeroed releaseAll state and the disconnect; the pad must be active.
    void appendGamepadRelease(std::vector<InputEvent>& events);
    uint16_t nextGamepadSeq() { return ++gamepadSeq_; }

    double remainderX_ = 0;
    double remainderY_ = 0;
    uint16_t gamepadSeq_ = 0;
    std::set<uint8_t> heldMouseButtons_{};
    bool isGamepadActive_ = false;
    GamepadProfile activeGamepadProfile_ = GamepadProfile::xbox360;
    double sensitivity_ = 1.0;
};

}  // namespace orvane
