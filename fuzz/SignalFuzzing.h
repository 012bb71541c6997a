#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/Base64.h"
#include "core/crypto/Aead.h"
#include "core/reachability/E2EESignalCrypto.h"

namespace orvane::fuzzing {

// What the signalling targets and their seeds share: the pairing secret the
// targets open with, and the wall clock of the stream target, so that seeds
// carry envelopes that are fresh there.
inline constexpr std::string_view signalSecret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
inline constexpr int64_t signalWallMs = 1'800'000'000'000;

// The sealed text of `plaintext` under `secret`, as E2EESignalCrypto::seal
// writes it but with a chosen 12-byte nonce: seeds stay the same from run to
// run, and the envelope target can reach the JSON decoder behind the tag.
inline std::string sealWithNonce(ByteView plaintext, std::string_view secret, ByteView nonce) {
    const Aead aead(AeadAlgorithm::aes256Gcm, E2EESignalCrypto::deriveKey(secret));
    Bytes sealed(nonce.begin(), nonce.end());
    if (!aead.sealAppending(nonce, {}, plaintext, sealed)) return {};
    return base64Encode(sealed, Base64Alphabet::url, false);
}

}  // namespace orvane::fuzzing
