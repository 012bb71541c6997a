#include <cstddef>
#include <cstdint>

#include "core/protocol/ControlFraming.h"

namespace {

const orvane::PairingCrypto& fixedCrypto() {
    static const orvane::PairingCrypto crypto =
        *orvane::PairingCrypto::make("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", orvane::Bytes(32, 7));
    return crypto;
}

// Drains a buffer the way a session does: until nothing or an error. An error
// must leave the buffer as it was; a frame taken must shrink it.
void drain(orvane::Bytes buffer, int64_t limit, bool withKey, bool requireEncrypted) {
    uint32_t lastSequence = 0;
    auto check = [&](uint8_t epoch, uint32_t sequence) {
        const bool fresh = epoch == 1 && sequence > lastSequence;
        if (fresh) lastSequence = sequence;
        return fresh;
    };
    while (true) {
        const orvane::Bytes before = buffer;
        auto text = orvane::ControlFraming::takeNextFrameText(buffer, limit, withKey ? &fixedCrypto() : nullptr, true,
                                                              requireEncrypted, check);
        if (!text) {
            if (buffer != before) __builtin_trap();
            return;
        }
        if (!*text) return;
        if (buffer.size() >= before.size()) __builtin_trap();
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
        auto frame = orvane::ControlFraming::encodeEncryptedPayload(rest, fixedCrypto(), 1 + (mode & 0x10), 1, true);
        if (!frame) __builtin_trap();
        drain(*frame, limit, true, requireEncrypted);
        return 0;
    }
    drain(orvane::Bytes(rest.begin(), rest.end()), limit, withKey, requireEncrypted);
    orvane::Bytes strict(rest.begin(), rest.end());
    while (true) {
        auto text = orvane::ControlFraming::takeNextPlainFrameText(strict, limit);
        if (!text || !*text) break;
    }
    return 0;
}
