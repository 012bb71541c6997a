#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/JsonCodingDetail.h"
#include "core/reachability/E2EESignalCrypto.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/SignalFuzzing.h"

// Opening a signalling envelope, as every message on a topic is opened. The
// first byte picks what the rest is:
//   even: the sealed text itself, opened under the fixed secret (the
//         base64url, padding and length checks; the tag stops the rest);
//   odd:  a 12-byte nonce, then a plaintext that is sealed under the fixed
//         secret with that nonce and opened again, so that the envelope's
//         JSON decoding runs behind a genuine tag.
// An envelope that opens must seal again and open to itself, and its JSON
// text must decode to itself.
namespace {

using orvane::ByteView;
using orvane::SignalEnvelope;
namespace crypto = orvane::E2EESignalCrypto;

void checkRoundTrips(const SignalEnvelope& envelope) {
    const auto resealed = crypto::seal(envelope, orvane::fuzzing::signalSecret);
    if (!resealed) __builtin_trap();
    if (crypto::open(*resealed, orvane::fuzzing::signalSecret) != envelope) __builtin_trap();
    const auto text = orvane::json::encodeText(envelope);
    if (!text || orvane::json::decodeText<SignalEnvelope>(*text) != envelope) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvane::fuzzing::FuzzInput input(ByteView(data, size));
    const bool sealHere = (input.byte() & 1) != 0;
    std::string text;
    if (sealHere) {
        const ByteView nonce = input.bytes(12);
        if (nonce.size() != 12) return 0;
        text = orvane::fuzzing::sealWithNonce(input.rest(), orvane::fuzzing::signalSecret, nonce);
    } else {
        const ByteView rest = input.rest();
        text.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
    }
    const auto envelope = crypto::open(text, orvane::fuzzing::signalSecret);
    if (sealHere && text.empty()) __builtin_trap();
    if (envelope) checkRoundTrips(*envelope);
    return 0;
}
