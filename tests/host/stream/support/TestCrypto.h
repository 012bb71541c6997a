#pragma once

// The fixed session key of tests: the pairing secret and salt a test client
// shares with the host, and the crypto both sides make from them.

#include <string>

#include "core/common/Bytes.h"
#include "core/security/PairingCrypto.h"

namespace orvane::testing {

inline const std::string testSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
inline const Bytes testSalt = Bytes(32, 0x5a);

inline PairingCrypto testCrypto() { return *PairingCrypto::make(testSecret, testSalt); }

}  // namespace orvane::testing
