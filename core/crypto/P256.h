#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/common/Bytes.h"

struct evp_pkey_st;

namespace orvane {

// Elliptic-curve Diffie-Hellman on NIST P-256. Public keys travel in the
// ANSI X9.63 uncompressed form: 0x04, then X and Y, 65 bytes. Keys are
// immutable values; copies share the underlying OpenSSL key.
struct P256 {
    static constexpr size_t publicKeySize = 65;
    static constexpr size_t sharedSecretSize = 32;
    using SharedSecret = std::array<uint8_t, sharedSecretSize>;

    class PublicKey {
      public:
        // Nothing unless `x963` is 65 bytes, starts with 0x04 and is a valid
        // point on the curve (not the point at infinity).
        static std::optional<PublicKey> fromX963(ByteView x963);
        Bytes x963() const;

      private:
        friend struct P256;
        explicit PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
        std::shared_ptr<evp_pkey_st> key_;
    };

    class PrivateKey {
      public:
        // A fresh key pair from the system's cryptographic random source.
        static PrivateKey generate();
        PublicKey publicKey() const;
        // The X coordinate of the shared point (32 bytes), the raw ECDH secret;
        // run it through a KDF before use as a key. Nothing when the library
        // refuses the peer key.
        std::optional<SharedSecret> sharedSecret(const PublicKey& peer) const;

      private:
        explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
        std::shared_ptr<evp_pkey_st> key_;
    };
};

}  // namespace orvane
