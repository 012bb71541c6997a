#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/control/ControlFraming.h"

namespace {

using orvane::Bytes;
using orvane::ByteView;
using orvane::ControlFraming;

// Inputs up to this size are also drained through the buffer form, which
// erases once per call and so costs time quadratic in the frame count.
constexpr size_t bufferFormLimit = 16384;

const orvane::PairingCrypto& fixedCrypto() {
    static const orvane::PairingCrypto crypto =
        *orvane::PairingCrypto::make("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", Bytes(32, 7));
    return crypto;
}

struct Settings {
    int64_t limit = ControlFraming::defaultMaxFrameBytes;
    bool withKey = false;
    bool requireEncrypted = false;
};

// A receiver's options with a replay check of its own: epoch 1, rising sequences.
ControlFraming::ReceiveOptions receiveOptions(const Settings& settings) {
    auto lastSequence = std::make_shared<uint32_t>(0);
    return {.maxFrameBytes = settings.limit,
            .crypto = settings.withKey ? &fixedCrypto() : nullptr,
            .isHostToClient = true,
            .requireEncrypted = settings.requireEncrypted,
            .acceptSequence = [lastSequence](uint8_t epoch, uint32_t sequence) {
                const bool fresh = epoch == 1 && sequence > *lastSequence;
                if (fresh) *lastSequence = sequence;
                return fresh;
            }};
}

struct Step {
    ControlFraming::NextMessage result;
    size_t offset = 0;  // where the cursor stood after the call
};

// Drains a buffer the way a receiver does, with the cursor: until nothing or
// an error. The cursor only moves forward, and past every decoded message.
std::vector<Step> drainWithCursor(ByteView buffer, const Settings& settings) {
    const auto options = receiveOptions(settings);
    std::vector<Step> steps;
    size_t offset = 0;
    while (true) {
        const size_t before = offset;
        auto message = ControlFraming::decodeNextLenient(buffer, offset, options);
        if (offset < before || offset > buffer.size()) __builtin_trap();
        const bool more = message && *message;
        if (more && offset == before) __builtin_trap();
        // A message decoded from the wire encodes again (its numbers are finite).
        if (more && !ControlFraming::encode(**message)) __builtin_trap();
        steps.push_back({.result = std::move(message), .offset = offset});
        if (!more) return steps;
    }
}

// The buffer form must give the same results and leave exactly the bytes
// behind the cursor.
void compareBufferForm(ByteView input, const Settings& settings, const std::vector<Step>& steps) {
    const auto options = receiveOptions(settings);
    Bytes buffer(input.begin(), input.end());
    for (const Step& step : steps) {
        auto message = ControlFraming::decodeNextLenient(buffer, options);
        if (!(message == step.result)) __builtin_trap();
        if (buffer.size() != input.size() - step.offset ||
            !std::equal(buffer.begin(), buffer.end(), input.begin() + static_cast<std::ptrdiff_t>(step.offset))) {
            __builtin_trap();
        }
    }
}

// Opening frames where they lie gives the same results at the same offsets.
void compareInPlace(ByteView input, const Settings& settings, const std::vector<Step>& steps) {
    const auto options = receiveOptions(settings);
    Bytes buffer(input.begin(), input.end());
    size_t offset = 0;
    for (const Step& step : steps) {
        auto message = ControlFraming::decodeNextLenientInPlace(buffer, offset, options);
        if (!(message == step.result) || offset != step.offset) __builtin_trap();
    }
}

void drain(ByteView input, const Settings& settings) {
    const auto steps = drainWithCursor(input, settings);
    compareInPlace(input, settings, steps);
    if (input.size() <= bufferFormLimit) compareBufferForm(input, settings, steps);
}

// The strict decoder skips frames whose text is no message and stops at the
// first framing error or incomplete frame.
void drainStrict(ByteView input, int64_t limit) {
    size_t offset = 0;
    while (true) {
        const size_t before = offset;
        auto message = ControlFraming::decodeNext(input, offset, limit);
        if (offset < before || offset > input.size()) __builtin_trap();
        if (!message) {
            if (!std::holds_alternative<orvane::json::DecodingError>(message.error().cause)) return;
            if (offset == before) __builtin_trap();
            continue;  // that frame is gone; the rest may still decode
        }
        if (!*message) return;
        if (offset == before) __builtin_trap();
    }
}

}  // namespace

// The first byte picks the receiver's settings. Bit 0x80 seals the rest of the
// input into a valid frame first, so that opened text is exercised too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const ByteView rest(data + 1, size - 1);
    const Settings settings{
        .limit = (mode & 0x01) ? ControlFraming::preAuthMaxFrameBytes : ControlFraming::defaultMaxFrameBytes,
        .withKey = (mode & 0x02) != 0,
        .requireEncrypted = (mode & 0x04) != 0};

    if (mode & 0x80) {
        auto frame = ControlFraming::encodeEncryptedPayload(
            rest, fixedCrypto(), {.sequence = 1u + (mode & 0x10u), .epoch = 1, .isHostToClient = true});
        if (!frame) __builtin_trap();
        drain(*frame, {.limit = settings.limit, .withKey = true, .requireEncrypted = settings.requireEncrypted});
        return 0;
    }
    drain(rest, settings);
    drainStrict(rest, settings.limit);
    return 0;
}
