#pragma once

#include <string>

#include "tests/core/bridge/support/RunPython.h"

namespace orvane::testing {

// An independent beacon file implementation on python3-cryptography's
// AES-GCM: "open|<secret>|<file>" prints the plaintext, "seal|<secret>|<json>"
// prints a file.
inline constexpr const char* pythonBeaconScript = R"(
import sys, base64, hashlib, os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
mode, secret, data = sys.argv[1].split("|", 2)
key = hashlib.sha256(("orvane-beacon-key-v06:" + secret).encode()).digest()
if mode == "open":
    text = data.strip()
    assert text.startswith("v1:")
    box = base64.b64decode(text[3:], validate=True)
    sys.stdout.write(AESGCM(key).decrypt(box[:12], box[12:], None).decode())
else:
    nonce = os.urandom(12)
    sys.stdout.write("v1:" + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, data.encode(), None)).decode() + "\n")
)";

inline std::string pythonOpenBeacon(const std::string& secret, const std::string& file) {
    return runPython(pythonBeaconScript, "open|" + secret + "|" + file);
}

inline std::string pythonSealBeacon(const std::string& secret, const std::string& json) {
    return runPython(pythonBeaconScript, "seal|" + secret + "|" + json);
}

}  // namespace orvane::testing
