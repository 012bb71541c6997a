#include "core/bridge/KorvellRealtimePacket.h"

#include <bit>
#include <cmath>
#include <iterator>
#include <optional>

#include "core/bridge/KorvellFrameHeader.h"
#include "core/common/ByteOrder.h"
#include "core/common/Check.h"
#include "core/common/Utf8.h"

namespace orvane {

namespace {

using Packet = KorvellRealtimePacket;

// Type codes and shortest payloads, indexed by the variant's alternatives
// (Ignored last, with no code of its own).
constexpr uint8_t typeCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 29, 30};
constexpr size_t minimumLengths[] = {11, 11, 6, 4, 13, 6, 4, 13, 19, 19, 5};
static_assert(std::size(typeCodes) + 1 == std::variant_size_v<Packet::Value>);
static_assert(std::size(minimumLengths) == std::size(typeCodes));

// The variant index of a type code; nothing for a code that means Ignored.
std::optional<size_t> alternativeOf(uint8_t code) {
    for (size_t index = 0; index < std::size(typeCodes); ++index) {
        if (typeCodes[index] == code) return index;
    }
    return std::nullopt;
}

bool allFinite(std::initializer_list<float> values) {
    for (float value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

// --- Encoding: checks first, then writing, so a refused packet writes nothing.

std::optional<KorvellWireError> refusal(const Packet::Value& value) {
    auto textRefusal = [](std::initializer_list<const std::string*> texts) -> std::optional<KorvellWireError> {
        for (const std::string* text : texts) {
            if (text->size() > Packet::maxTextBytes) return KorvellWireError::textTooLong(text->size());
            if (!utf8::isValid(asBytes(*text))) return KorvellWireError::invalidUTF8();
        }
        return std::nullopt;
    };
    auto floatRefusal = [](std::initializer_list<float> values) -> std::optional<KorvellWireError> {
        if (allFinite(values)) return std::nullopt;
        return KorvellWireError::nonFiniteFloat();
    };
    return std::visit(
        [&](const auto& p) -> std::optional<KorvellWireError> {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Packet::Move> || std::is_same_v<T, Packet::Scroll>) {
                return floatRefusal({p.dx, p.dy});
            } else if constexpr (std::is_same_v<T, Packet::Magnify>) {
                return floatRefusal({p.delta});
            } else if constexpr (std::is_same_v<T, Packet::WinDrag>) {
                return floatRefusal({p.dx, p.dy, p.scale});
            } else if constexpr (std::is_same_v<T, Packet::TypeDelta>) {
                return textRefusal({&p.text});
            } else if constexpr (std::is_same_v<T, Packet::KeyCombo>) {
                return textRefusal({&p.spec});
            } else if constexpr (std::is_same_v<T, Packet::Ack>) {
                return textRefusal({&p.frontAppName, &p.frontBundleID, &p.frontWindowTitle});
            } else {
                return std::nullopt;
            }
        },
        value);
}

class Writer {
  public:
    explicit Writer(Bytes& out) : out_(out) {}
    Writer& u8(uint8_t value) { return put(value); }
    Writer& u16(uint16_t value) { return put(value); }
    Writer& u32(uint32_t value) { return put(value); }
    Writer& u64(uint64_t value) { return put(value); }
    Writer& i16(int16_t value) { return put(static_cast<uint16_t>(value)); }
    Writer& f32(float value) { return put(std::bit_cast<uint32_t>(value)); }
    Writer& flag(bool value) { return put(static_cast<uint8_t>(value ? 1 : 0)); }
    Writer& text(const std::string& value) {
        put(static_cast<uint16_t>(value.size()));
        out_.insert(out_.end(), value.begin(), value.end());
        return *this;
    }

  private:
    template <class T>
    Writer& put(T value) {
        appendBigEndian(out_, value);
        return *this;
    }
    Bytes& out_;
};

void writeFields(Writer& w, const Packet::Move& p) { w.f32(p.dx).f32(p.dy).u16(p.dtMs); }
void writeFields(Writer& w, const Packet::Scroll& p) { w.f32(p.dx).f32(p.dy).u8(p.phase).u8(p.momentum); }
void writeFields(Writer& w, const Packet::Magnify& p) { w.f32(p.delta).u8(p.phase); }
void writeFields(Writer& w, const Packet::Button& p) { w.u8(p.button).u8(p.action).u8(p.clickState); }
void writeFields(Writer& w, const Packet::WinDrag& p) { w.f32(p.dx).f32(p.dy).f32(p.scale); }
void writeFields(Writer& w, const Packet::TypeDelta& p) { w.u16(p.backspaces).flag(p.pressReturn).text(p.text); }
void writeFields(Writer& w, const Packet::KeyCombo& p) { w.u8(p.repeatCount).text(p.spec); }
void writeFields(Writer& w, const Packet::Heartbeat& p) { w.u32(p.seq).u64(p.clientTimeMs); }
void writeFields(Writer& w, const Packet::Ack& p) {
    w.u32(p.seq).u64(p.echoClientTimeMs).flag(p.trusted).u8(p.transportWireCode);
    w.text(p.frontAppName).text(p.frontBundleID);
    if (!p.frontWindowTitle.empty()) w.text(p.frontWindowTitle);
}
void writeFields(Writer& w, const Packet::GamepadState& p) {
    w.u8(p.profile).u8(p.flags).u16(p.buttons).u8(p.leftTrigger).u8(p.rightTrigger);
    w.i16(p.leftX).i16(p.leftY).i16(p.rightX).i16(p.rightY).i16(p.gyroX).i16(p.gyroY);
}
void writeFields(Writer& w, const Packet::GamepadRumble& p) { w.u8(p.largeMotor).u8(p.smallMotor).u16(p.durationMs); }
void writeFields(Writer&, const Packet::Ignored&) {}

// --- Decoding. The fixed fields of each type lie inside its minimum length,
// which is checked before any of them is read; only texts read further.

class Reader {
  public:
    explicit Reader(ByteView payload) : payload_(payload) {}

    uint8_t u8() { return payload_[take(1)]; }
    uint16_t u16() { return loadBigEndianUInt16(payload_.data() + take(2)); }
    uint32_t u32() { return loadBigEndianUInt32(payload_.data() + take(4)); }
    uint64_t u64() { return loadBigEndianUInt64(payload_.data() + take(8)); }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    bool flag() { return u8() != 0; }
    float f32() {
        const float value = std::bit_cast<float>(u32());
        if (!std::isfinite(value)) fail(KorvellWireError::nonFiniteFloat());
        return value;
    }
    // A u16 byte count and that many bytes of UTF-8.
    std::string text() {
        const auto count = readBigEndianUInt16(payload_, static_cast<long long>(at_));
        if (!count || payload_.size() - at_ - 2 < *count) {
            fail(KorvellWireError::truncatedPayload());
            at_ = payload_.size();  // only texts follow a text, and they now fail alike
            return {};
        }
        const ByteView bytes = payload_.subspan(at_ + 2, *count);
        at_ += 2 + size_t{*count};
        if (!utf8::isValid(bytes)) {
            fail(KorvellWireError::invalidUTF8());
            return {};
        }
        return toString(bytes);
    }

    bool atEnd() const { return at_ >= payload_.size(); }
    // The first failure; later reads of a failed reader are harmless.
    const std::optional<KorvellWireError>& error() const { return error_; }

  private:
    size_t take(size_t width) {
        ORVANE_DCHECK(payload_.size() - at_ >= width);
        const size_t start = at_;
        at_ += width;
        return start;
    }
    void fail(KorvellWireError error) {
        if (!error_) error_ = error;
    }

    ByteView payload_;
    size_t at_ = 1;  // after the type code
    std::optional<KorvellWireError> error_;
};

Packet::Value readFields(Reader& r, size_t alternative) {
    switch (alternative) {
        case 0: return Packet::Move{.dx = r.f32(), .dy = r.f32(), .dtMs = r.u16()};
        case 1: return Packet::Scroll{.dx = r.f32(), .dy = r.f32(), .phase = r.u8(), .momentum = r.u8()};
        case 2: return Packet::Magnify{.delta = r.f32(), .phase = r.u8()};
        case 3: return Packet::Button{.button = r.u8(), .action = r.u8(), .clickState = r.u8()};
        case 4: return Packet::WinDrag{.dx = r.f32(), .dy = r.f32(), .scale = r.f32()};
        case 5: {
            const uint16_t backspaces = r.u16();
            const bool pressReturn = r.flag();
            return Packet::TypeDelta{.backspaces = backspaces, .text = r.text(), .pressReturn = pressReturn};
        }
        case 6: {
            const uint8_t repeatCount = r.u8();
            return Packet::KeyCombo{.spec = r.text(), .repeatCount = repeatCount};
        }
        case 7: return Packet::Heartbeat{.seq = r.u32(), .clientTimeMs = r.u64()};
        case 8: {
            Packet::Ack ack{.seq = r.u32(), .echoClientTimeMs = r.u64()};
            ack.trusted = r.flag();
            ack.transportWireCode = r.u8();
            ack.frontAppName = r.text();
            ack.frontBundleID = r.text();
            if (!r.atEnd()) ack.frontWindowTitle = r.text();
            return ack;
        }
        case 9: {
            Packet::GamepadState state{.profile = r.u8(), .flags = r.u8(), .buttons = r.u16()};
            state.leftTrigger = r.u8();
            state.rightTrigger = r.u8();
            state.leftX = r.i16();
            state.leftY = r.i16();
            state.rightX = r.i16();
            state.rightY = r.i16();
            state.gyroX = r.i16();
            state.gyroY = r.i16();
            return state;
        }
        default: return Packet::GamepadRumble{.largeMotor = r.u8(), .smallMotor = r.u8(), .durationMs = r.u16()};
    }
}

}  // namespace

uint8_t KorvellRealtimePacket::typeCode() const {
    if (const auto* ignored = std::get_if<Ignored>(&value)) return ignored->typeRaw;
    return typeCodes[value.index()];
}

std::expected<void, KorvellWireError> KorvellRealtimePacket::appendPayload(Bytes& out) const {
    if (auto error = refusal(value)) return std::unexpected(*error);
    Writer writer(out);
    writer.u8(typeCode());
    std::visit([&](const auto& p) { writeFields(writer, p); }, value);
    return {};
}

std::expected<Bytes, KorvellWireError> KorvellRealtimePacket::encodePayload() const {
    Bytes out;
    auto appended = appendPayload(out);
    if (!appended) return std::unexpected(appended.error());
    return out;
}

std::expected<KorvellRealtimePacket, KorvellWireError> KorvellRealtimePacket::decodePayload(ByteView payload) {
    if (payload.empty()) return std::unexpected(KorvellWireError::truncatedPayload());
    const uint8_t code = payload[0];
    const auto alternative = alternativeOf(code);
    if (!alternative) return KorvellRealtimePacket{Ignored{code}};
    if (payload.size() < minimumLengths[*alternative]) return std::unexpected(KorvellWireError::truncatedPayload());
    Reader reader(payload);
    KorvellRealtimePacket packet{readFields(reader, *alternative)};
    if (reader.error()) return std::unexpected(*reader.error());
    return packet;
}

std::expected<Bytes, KorvellWireError> KorvellRealtimePacket::sealFrame(uint64_t deviceIDHash, uint64_t seq,
                                                                        const KorvellRealtimeKey& key,
                                                                        uint32_t senderSalt) const {
    constexpr size_t headerSize = KorvellFrameHeader::size;
    Bytes frame;
    // Room for every packet but one with long texts, so most frames allocate once.
    frame.reserve(headerSize + 64 + Aead::tagSize);
    frame.resize(headerSize);
    KorvellFrameHeader{.deviceIDHash = deviceIDHash, .seq = seq}.encodeInto(std::span(frame).first<headerSize>());
    auto appended = appendPayload(frame);
    if (!appended) return std::unexpected(appended.error());
    const size_t payloadSize = frame.size() - headerSize;
    frame.resize(frame.size() + Aead::tagSize);

    const std::span<uint8_t> whole(frame);
    const Aead aead(AeadAlgorithm::chacha20Poly1305, key);
    auto sealed = aead.sealInto(KorvellBridgeCrypto::makeNonce(senderSalt, seq), whole.first(headerSize),
                                whole.subspan(headerSize, payloadSize), whole.subspan(headerSize));
    if (!sealed) return std::unexpected(KorvellWireError::authenticationFailed());
    return frame;
}

}  // namespace orvane
