#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/common/Bytes.h"

struct evp_md_ctx_st;

namespace orvane {

// SHA-256 (FIPS 180-4): one-shot or incremental.
class Sha256 {
  public:
    static constexpr size_t digestSize = 32;
    using Digest = std::array<uint8_t, digestSize>;

    static Digest hash(ByteView data);

    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(ByteView data);
    // The digest of everything given so far; the object then starts afresh.
    Digest finish();

  private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

}  // namespace orvane
