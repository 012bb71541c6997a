#include "core/wire/InputEvent.h"

#include <algorithm>
#include <cmath>

#include "core/common/ByteOrder.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

using E = InputEvent;

// Smallest input that holds each case's layout, by case index. Text adds its
// N bytes; scroll may carry 8 more for the pointer position.
constexpr size_t minimumLength[] = {9, 9, 12, 11, 5, 8, 3, 2, 9, 13, 16, 3};
constexpr size_t scrollWithPositionLength = 19;

bool isUnitInterval(float value) { return std::isfinite(value) && value >= 0 && value <= 1; }
bool allFinite(std::initializer_list<float> values) {
    for (float value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

void appendBool(Bytes& out, bool value) { out.push_back(value ? 1 : 0); }

// What the wire writes for the scalar at `at`: the scalar itself, or U+FFFD
// for an ill-formed byte. `consumed` is how many input bytes it stands for.
ByteView wirePiece(ByteView bytes, size_t at, size_t& consumed) {
    const auto scalar = utf8::decodeScalar(bytes, at);
    consumed = scalar ? scalar->length : 1;
    return scalar ? bytes.subspan(at, scalar->length) : ByteView(utf8::replacementCharacter);
}

// Appends whole scalars of `text` while the total stays within the cap, and
// returns how many bytes were written.
size_t appendCappedUtf8(Bytes& out, std::string_view text) {
    const ByteView bytes = asBytes(text);
    size_t written = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        const ByteView piece = wirePiece(bytes, at, consumed);
        if (written + piece.size() > InputEvent::maxTextBytes) break;
        out.insert(out.end(), piece.begin(), piece.end());
        written += piece.size();
        at += consumed;
    }
    return written;
}

void writeFields(Bytes& out, const E::MouseMoveAbs& e) {
    appendBigEndianFloat(out, e.x);
    appendBigEndianFloat(out, e.y);
}
void writeFields(Bytes& out, const E::MouseMoveRel& e) {
    appendBigEndianFloat(out, e.dx);
    appendBigEndianFloat(out, e.dy);
}
void writeFields(Bytes& out, const E::MouseButton& e) {
    out.push_back(e.button);
    appendBool(out, e.down);
    appendBigEndianFloat(out, e.x);
    appendBigEndianFloat(out, e.y);
    out.push_back(e.clickCount);
}
void writeFields(Bytes& out, const E::Scroll& e) {
    appendBigEndianFloat(out, e.dx);
    appendBigEndianFloat(out, e.dy);
    appendBool(out, e.isMomentum);
    out.push_back(e.phase);
    if (isUnitInterval(e.x) && isUnitInterval(e.y)) {
        appendBigEndianFloat(out, e.x);
        appendBigEndianFloat(out, e.y);
    }
}
void writeFields(Bytes& out, const E::Magnify& e) { appendBigEndianFloat(out, e.delta); }
void writeFields(Bytes& out, const E::KeyEvent& e) {
    appendBigEndian(out, e.keyCode);
    appendBool(out, e.down);
    appendBigEndian(out, e.modifiers.rawValue);
}
void writeFields(Bytes& out, const E::UnicodeText& e) {
    const size_t lengthAt = out.size();
    appendBigEndian(out, uint16_t{0});
    const size_t written = appendCappedUtf8(out, e.text);
    storeBigEndian(out.data() + lengthAt, static_cast<uint16_t>(written));
}
void writeFields(Bytes& out, const E::QuickAction& e) { out.push_back(rawValue(e.action)); }
void writeFields(Bytes& out, const E::WindowResizeDelta& e) {
    appendBigEndianFloat(out, e.dw);
    appendBigEndianFloat(out, e.dh);
}
void writeFields(Bytes& out, const E::WindowDragScale& e) {
    appendBigEndianFloat(out, e.dx);
    appendBigEndianFloat(out, e.dy);
    appendBigEndianFloat(out, e.scale);
}
void writeFields(Bytes& out, const E::GamepadState& e) {
    appendBigEndian(out, e.buttons.rawValue);
    out.push_back(e.leftTrigger);
    out.push_back(e.rightTrigger);
    appendBigEndian(out, static_cast<uint16_t>(e.leftThumbX));
    appendBigEndian(out, static_cast<uint16_t>(e.leftThumbY));
    appendBigEndian(out, static_cast<uint16_t>(e.rightThumbX));
    appendBigEndian(out, static_cast<uint16_t>(e.rightThumbY));
    out.push_back(e.flags.rawValue);
    appendBigEndian(out, e.seq);
}
void writeFields(Bytes& out, const E::GamepadControl& e) {
    appendBool(out, e.connected);
    out.push_back(rawValue(e.profile));
}

// Field readers over an input whose layout length has been checked; `p` points
// at the type byte, so field offsets match the wire table.
float floatAt(const uint8_t* p, size_t at) { return std::bit_cast<float>(loadBigEndianUInt32(p + at)); }
int16_t int16At(const uint8_t* p, size_t at) { return static_cast<int16_t>(loadBigEndianUInt16(p + at)); }

std::optional<InputEvent> finiteOrNothing(InputEvent event, std::initializer_list<float> values) {
    if (!allFinite(values)) return std::nullopt;
    return event;
}

std::optional<InputEvent> parseScroll(ByteView bytes) {
    const uint8_t* p = bytes.data();
    E::Scroll e{floatAt(p, 1), floatAt(p, 5), p[9] != 0, p[10], -1, -1};
    if (!allFinite({e.dx, e.dy})) return std::nullopt;
    if (bytes.size() >= scrollWithPositionLength) {
        const float x = floatAt(p, 11);
        const float y = floatAt(p, 15);
        if (isUnitInterval(x) && isUnitInterval(y)) {
            e.x = x;
            e.y = y;
        }
    }
    return InputEvent{e};
}

std::optional<InputEvent> parseText(ByteView bytes) {
    const size_t count = loadBigEndianUInt16(bytes.data() + 1);
    if (bytes.size() - 3 < count) return std::nullopt;
    const ByteView text = bytes.subspan(3, count);
    if (!utf8::isValid(text)) return std::nullopt;
    return InputEvent::unicodeText(toString(text));
}

std::optional<InputEvent> parseGamepadState(const uint8_t* p) {
    return InputEvent::gamepadState(E::GamepadState{.buttons = GamepadButtons{loadBigEndianUInt16(p + 1)},
                                                    .leftTrigger = p[3],
                                                    .rightTrigger = p[4],
                                                    .leftThumbX = int16At(p, 5),
                                                    .leftThumbY = int16At(p, 7),
                                                    .rightThumbX = int16At(p, 9),
                                                    .rightThumbY = int16At(p, 11),
                                                    .flags = GamepadFlags{p[13]},
                                                    .seq = loadBigEndianUInt16(p + 14)});
}

std::optional<InputEvent> parseChecked(ByteView bytes) {
    const uint8_t* p = bytes.data();
    switch (p[0]) {
        case 1: return finiteOrNothing(E::mouseMoveAbs(floatAt(p, 1), floatAt(p, 5)), {floatAt(p, 1), floatAt(p, 5)});
        case 2: return finiteOrNothing(E::mouseMoveRel(floatAt(p, 1), floatAt(p, 5)), {floatAt(p, 1), floatAt(p, 5)});
        case 3:
            return finiteOrNothing(E::mouseButton(p[1], p[2] != 0, floatAt(p, 3), floatAt(p, 7), p[11]),
                                   {floatAt(p, 3), floatAt(p, 7)});
        case 4: return parseScroll(bytes);
        case 5: return finiteOrNothing(E::magnify(floatAt(p, 1)), {floatAt(p, 1)});
        case 6: return E::keyEvent(loadBigEndianUInt16(p + 1), p[3] != 0, KeyModifiers{loadBigEndianUInt32(p + 4)});
        case 7: return parseText(bytes);
        case 8: {
            auto action = quickMacActionFromRaw(p[1]);
            if (!action) return std::nullopt;
            return E::quickAction(*action);
        }
        case 9:
            return finiteOrNothing(E::windowResizeDelta(floatAt(p, 1), floatAt(p, 5)), {floatAt(p, 1), floatAt(p, 5)});
        case 10: {
            const float scale = floatAt(p, 9);
            if (!allFinite({floatAt(p, 1), floatAt(p, 5), scale}) || !(scale > 0)) return std::nullopt;
            return E::windowDragScale(floatAt(p, 1), floatAt(p, 5), scale);
        }
        case 11: return parseGamepadState(p);
        case 12: {
            auto profile = gamepadProfileFromRaw(p[2]);
            if (!profile) return std::nullopt;
            return E::gamepadControl(p[1] != 0, *profile);
        }
        default: return std::nullopt;
    }
}

}  // namespace

Bytes InputEvent::serialize() const {
    Bytes out;
    const size_t index = value.index();
    const auto* text = std::get_if<UnicodeText>(&value);
    const size_t textBytes = text ? std::min(text->text.size(), maxTextBytes) : 0;
    out.reserve(minimumLength[index] + (index == 3 ? 8 : 0) + textBytes);
    out.push_back(typeByte());
    std::visit([&out](const auto& fields) { writeFields(out, fields); }, value);
    return out;
}

std::optional<InputEvent> InputEvent::deserialize(ByteView bytes) {
    if (bytes.empty() || bytes[0] < 1 || bytes[0] > std::size(minimumLength)) return std::nullopt;
    if (bytes.size() < minimumLength[bytes[0] - 1]) return std::nullopt;
    return parseChecked(bytes);
}

std::vector<InputEvent> InputEvent::unicodeTextEvents(std::string_view text) {
    const ByteView bytes = asBytes(text);
    std::vector<InputEvent> events;
    size_t start = 0;
    size_t wireBytes = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t consumed = 0;
        const size_t pieceBytes = wirePiece(bytes, at, consumed).size();
        if (wireBytes + pieceBytes > maxTextBytes) {
            events.push_back(unicodeText(std::string(text.substr(start, at - start))));
            start = at;
            wireBytes = 0;
        }
        wireBytes += pieceBytes;
        at += consumed;
    }
    if (start < bytes.size()) events.push_back(unicodeText(std::string(text.substr(start))));
    return events;
}

bool InputEvent::isDiscreteCriticalForRedundantSend() const {
    return std::holds_alternative<MouseButton>(value) || std::holds_alternative<KeyEvent>(value) ||
           std::holds_alternative<UnicodeText>(value) || std::holds_alternative<QuickAction>(value) ||
           std::holds_alternative<WindowDragScale>(value) || std::holds_alternative<GamepadControl>(value);
}

}  // namespace orvane
