#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/Aead.h"
#include "core/reachability/SignalEnvelope.h"

namespace orvane {

enum class SignalSealError {
    encodingFailure,  // the envelope has no JSON form
    cipherFailure,    // the AEAD library failed
};

// Sealing of signalling envelopes between paired devices. The key and the
// topic come from the pairing secret's base64 text, used as text (never
// decoded or trimmed), so both ends must hold the identical text. The
// signalling server sees an opaque topic and base64url text.
//
// Sealed text: base64url, no padding, of nonce(12) | AES-256-GCM ciphertext |
// tag(16), the plaintext being the envelope's compact JSON.
//
// Stateless; every function may run on any thread.
namespace E2EESignalCrypto {

inline constexpr std::string_view signalURLEnvironmentKey = "ORVANE_SIGNAL_URL";
inline constexpr std::string_view keyLabel = "orvane-signal-key-v001:";
inline constexpr std::string_view topicLabel = "orvane-signal-topic-v001:";
inline constexpr std::string_view topicPrefix = "ov1-";
inline constexpr size_t shortestSealedSize = Aead::nonceSize + Aead::tagSize;

// The signalling base URL in use: the trimmed override, else the environment
// variable, else `defaultBaseURL`. A candidate without a scheme gets
// "https://"; plain http stays only for the host of `defaultBaseURL` and is
// upgraded to https for any other. A path prefix is kept; a candidate with a
// query or fragment, another scheme or no host gives `defaultBaseURL`. The
// result never ends in "/" (empty when `defaultBaseURL` is empty and nothing
// usable was given: signalling off).
std::string resolvedSignalBaseURL(const std::optional<std::string>& override,
                                  const std::map<std::string, std::string>& environment,
                                  std::string_view defaultBaseURL);

Aead::Key deriveKey(std::string_view secretKeyBase64);
// "ov1-" and 24 lower-case hex digits.
std::string deriveTopic(std::string_view secretKeyBase64, std::string_view hostID);

std::expected<std::string, SignalSealError> seal(const SignalEnvelope& envelope, std::string_view secretKeyBase64);
// Nothing for any fault, without saying which. Accepts surrounding blanks,
// padding and the standard alphabet.
std::optional<SignalEnvelope> open(std::string_view text, std::string_view secretKeyBase64);

}  // namespace E2EESignalCrypto

// The process environment as a map, for resolvedSignalBaseURL.
std::map<std::string, std::string> processEnvironment();

}  // namespace orvane
