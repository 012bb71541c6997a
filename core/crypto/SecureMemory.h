#pragma once

#include <cstdint>
#include <span>

namespace orvane {

// Overwrites key material with zeros in a way the compiler may not drop as a
// dead store (OPENSSL_cleanse).
void secureZero(std::span<uint8_t> bytes);

}  // namespace orvane
