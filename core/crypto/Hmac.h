#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/common/Bytes.h"

struct evp_mac_ctx_st;

namespace orvane {

// HMAC-SHA256 (RFC 2104): one-shot or incremental. Any key length is
// accepted, the empty key included. Compare received codes with
// constantTimeEqual (core/crypto/ConstantTime.h), never with ==.
class Hmac {
  public:
    static constexpr size_t codeSize = 32;
    using Code = std::array<uint8_t, codeSize>;

    static Code sha256(ByteView key, ByteView message);

    explicit Hmac(ByteView key);
    Hmac(Hmac&&) noexcept;
    Hmac& operator=(Hmac&&) noexcept;
    ~Hmac();

    void update(ByteView data);
    // The code over everything given so far; the object then starts afresh
    // with the same key.
    Code finish();

  private:
    struct Free {
        void operator()(evp_mac_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_mac_ctx_st, Free> ctx_;
};

}  // namespace orvane
