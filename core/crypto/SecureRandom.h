#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/common/Bytes.h"

namespace orvane {

// Bytes from the operating system's cryptographic random source (OpenSSL's
// RAND_bytes, seeded from getrandom). There is deliberately no fallback: a
// predictable generator would silently turn keys, salts and nonces guessable,
// so if the source ever fails the process writes why to stderr and aborts.
Bytes secureRandom(size_t count);
void secureRandomFill(std::span<uint8_t> out);

// A random (version 4) UUID from the same source, in its canonical upper-case
// text form: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string randomUUIDString();

}  // namespace orvane
