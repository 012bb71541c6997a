#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "core/control/ControlFraming.h"

namespace {

const orvane::PairingCrypto& fixedCrypto() {
    static const orvane::PairingCrypto crypto =
        *orvane::PairingCrypto::make("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", orvane::Bytes(32, 7));
    return crypto;
}

// Drains a buffer the way a session does: until nothing or an error.
void drain(orvane::Bytes buffer, int64_t limit, bool withKey, bool requireEncrypted) {
    uint32_t lastSequence = 0;
    auto check = [&](uint8_t epoch, uint32_t sequence) {
        const bool fresh = epoch == 1 && sequence > lastSequence;
        if (fresh) lastSequence = sequence;
        return fresh;
    };
    while (true) {
        const orvane::Bytes before = buffer;
        auto message = orvane::ControlFraming::decodeNextLenient(buffer, {.maxFrameBytes = limit,
                                                                          .crypto = withKey ? &fixedCrypto() : nullptr,
                                                                          .isHostToClient = true,
                                                                          .requireEncrypted = requireEncrypted,
                                                                          .acceptSequence = check});
        // Frames only ever leave from the front: skipped ones, the one decoded,
        // or the one whose text is no message.
        if (buffer.size() > before.size() ||
            !std::equal(buffer.begin(), buffer.end(), before.end() - static_cast<std::ptrdiff_t>(buffer.size()))) {
            __builtin_trap();
        }
        if (!message) return;
        if (!*message) return;
        if (buffer.size() >= before.size()) __builtin_trap();
        // A message decoded from the wire encodes again (its numbers are finite).
        if (!orvane::ControlFraming::encode(**message)) __builtin_trap();
    }
}

}  // namespace

// The first byte picks the receiver's settings. Bit 0x80 seals the rest of the
// input into a valid frame first, so that opened text is exercised too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const orvane::ByteView rest(data + 1, size - 1);
    const int64_t limit = (mode & 0x01) ? 65536 : orvane::ControlFraming::defaultMaxFrameBytes;
    const bool withKey = (mode & 0x02) != 0;
    const bool requireEncrypted = (mode & 0x04) != 0;

    if (mode & 0x80) {
        auto frame = orvane::ControlFraming::encodeEncryptedPayload(
            rest, fixedCrypto(), {.sequence = 1u + (mode & 0x10u), .epoch = 1, .isHostToClient = true});
        if (!frame) __builtin_trap();
        drain(*frame, limit, true, requireEncrypted);
        return 0;
    }
    drain(orvane::Bytes(rest.begin(), rest.end()), limit, withKey, requireEncrypted);
    orvane::Bytes strict(rest.begin(), rest.end());
    while (true) {
        auto message = orvane::ControlFraming::decodeNext(strict, limit);
        if (!message) {
            if (!std::holds_alternative<orvane::json::DecodingError>(message.error().cause)) break;
            continue;  // that frame is gone; the rest may still decode
        }
        if (!*message) break;
    }
    return 0;
}
