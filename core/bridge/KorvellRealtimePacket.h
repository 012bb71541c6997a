#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellWireError.h"
#include "core/common/Bytes.h"

namespace orvane {

// One realtime packet, the payload of one sealed frame (KorvellFrameHeader,
// KorvellBridgeCrypto). The companion sends move, scroll, magnify, button,
// winDrag, typeDelta, keyCombo, heartbeat and gamepadState; the bridge sends
// ack (its answer to a heartbeat) and gamepadRumble. Either side decodes every
// type; an unknown type code decodes to Ignored. What a packet does to the
// host is the input translator's business.
//
// Payload: the type code, then the fields without gaps, big-endian; floats as
// binary32 bit patterns and only finite; booleans one byte (written 1 or 0,
// any non-zero byte reads as true); texts as a u16 byte count and UTF-8.
//    1 move           dx(4) dy(4) dtMs(2)                                    11
//    2 scroll         dx(4) dy(4) phase(1) momentum(1)                       11
//    3 magnify        delta(4) phase(1)                                       6
//    4 button         button(1) action(1) clickState(1)                       4
//    5 winDrag        dx(4) dy(4) scale(4)                                   13
//    6 typeDelta      backspaces(2) pressReturn(1) text                       6+
//    7 keyCombo       repeatCount(1) spec                                     4+
//    8 heartbeat      seq(4) clientTimeMs(8)                                 13
//    9 ack            seq(4) echoClientTimeMs(8) trusted(1) transportWireCode(1)
//                     frontAppName frontBundleID [frontWindowTitle]          19+
//   29 gamepadState   profile(1) flags(1) buttons(2) leftTrigger(1) rightTrigger(1)
//                     leftX leftY rightX rightY gyroX gyroY (2 each, signed) 19
//   30 gamepadRumble  largeMotor(1) smallMotor(1) durationMs(2)               5
// The last column is the shortest payload of the type. An ack's window title
// is written only when it is not empty, and read when any byte follows the
// bundle ID. Bytes after a packet's last field are ignored.
//
// Worked example: move(1.0, -1.0, 16) is 01 3F800000 BF800000 0010.
struct KorvellRealtimePacket {
    struct Move {
        float dx = 0;
        float dy = 0;
        uint16_t dtMs = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Scroll {
        float dx = 0;
        float dy = 0;
        uint8_t phase = 0;
        uint8_t momentum = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    struct Magnify {
        float delta = 0;
        uint8_t phase = 0;
        friend bool operator==(const Magnify&, const Magnify&) = default;
    };
    struct Button {
        uint8_t button = 0;
        uint8_t action = 0;
        uint8_t clickState = 0;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct WinDrag {
        float dx = 0;
        float dy = 0;
        float scale = 0;
        friend bool operator==(const WinDrag&, const WinDrag&) = default;
    };
    struct TypeDelta {
        uint16_t backspaces = 0;
        std::string text{};  // UTF-8
        bool pressReturn = false;
        friend bool operator==(const TypeDelta&, const TypeDelta&) = default;
    };
    struct KeyCombo {
        std::string spec{};  // UTF-8
        uint8_t repeatCount = 0;
        friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
    };
    // `seq` is the companion's heartbeat counter, not a frame sequence number.
    struct Heartbeat {
        uint32_t seq = 0;
        uint64_t clientTimeMs = 0;  // on the companion's clock
        friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
    };
    // Answers a heartbeat: repeats its seq and clientTimeMs.
    struct Ack {
        uint32_t seq = 0;
        uint64_t echoClientTimeMs = 0;
        std::string frontAppName{};
        std::string frontBundleID{};
        bool trusted = false;
        uint8_t transportWireCode = 0;
        std::string frontWindowTitle{};  // empty: not sent
        friend bool operator==(const Ack&, const Ack&) = default;
    };
    struct GamepadState {
        uint8_t profile = 0;
        uint8_t flags = 0;
        uint16_t buttons = 0;
        uint8_t leftTrigger = 0;
        uint8_t rightTrigger = 0;
        int16_t leftX = 0;
        int16_t leftY = 0;
        int16_t rightX = 0;
        int16_t rightY = 0;
        int16_t gyroX = 0;
        int16_t gyroY = 0;
        friend bool operator==(const GamepadState&, const GamepadState&) = default;
    };
    struct GamepadRumble {
        uint8_t largeMotor = 0;
        uint8_t smallMotor = 0;
        uint16_t durationMs = 0;
        friend bool operator==(const GamepadRumble&, const GamepadRumble&) = default;
    };
    // Any type code other than the eleven above, carried as received.
    struct Ignored {
        uint8_t typeRaw = 0;
        friend bool operator==(const Ignored&, const Ignored&) = default;
    };

    using Value = std::variant<Move, Scroll, Magnify, Button, WinDrag, TypeDelta, KeyCombo, Heartbeat, Ack,
                               GamepadState, GamepadRumble, Ignored>;

    // The largest text a u16 count can carry. Longer texts are refused, never
    // cut: a cut would change what the companion shows and could split a
    // character.
    static constexpr size_t maxTextBytes = 65535;

    Value value;

    // The type code on the wire.
    uint8_t typeCode() const;

    // nonFiniteFloat, textTooLong or invalidUTF8 (a text the other end would
    // refuse); nothing is written then.
    std::expected<Bytes, KorvellWireError> encodePayload() const;
    // The same, appended to `out`; on failure `out` keeps its old size.
    std::expected<void, KorvellWireError> appendPayload(Bytes& out) const;

    // truncatedPayload (empty, shorter than the type's minimum, or a text
    // reaching past the end), nonFiniteFloat or invalidUTF8. Never a partial
    // packet. Unknown type codes give Ignored whatever follows.
    static std::expected<KorvellRealtimePacket, KorvellWireError> decodePayload(ByteView payload);

    // A complete frame in one buffer: the header (version 2, `deviceIDHash`,
    // `seq`), then the payload sealed in place under `key` with the nonce of
    // `senderSalt` and `seq` and the header as associated data, then the tag.
    std::expected<Bytes, KorvellWireError> sealFrame(uint64_t deviceIDHash, uint64_t seq, const KorvellRealtimeKey& key,
                                                     uint32_t senderSalt) const;

    friend bool operator==(const KorvellRealtimePacket&, const KorvellRealtimePacket&) = default;
};

}  // namespace orvane
