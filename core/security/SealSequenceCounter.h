#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace orvane {

// The sequence numbers one sender seals under one session key. The sequence
// is part of every ChaCha20-Poly1305 nonce (with direction, channel and
// epoch), so a counter that wrapped after 4,294,967,295 packets would seal a
// second packet under a nonce already used with the same key, which exposes
// the keystream and lets a forger compute tags. This counter refuses instead:
// the first value is 1, the last 4,294,967,295, and after that next() yields
// nothing for good. The owner then stops sealing (a session closes).
//
// A plain value: the owner serialises access (a session keeps its counters
// under its state lock).
class SealSequenceCounter {
  public:
    static constexpr uint32_t lastUsable = std::numeric_limits<uint32_t>::max();

    constexpr SealSequenceCounter() = default;
    // A counter whose last value handed out was `lastUsed` (0: none yet).
    constexpr explicit SealSequenceCounter(uint32_t lastUsed) : lastUsed_(lastUsed) {}

    // The next sequence, or nothing once every value was used.
    [[nodiscard]] constexpr std::optional<uint32_t> next() {
        if (lastUsed_ == lastUsable) return std::nullopt;
        return ++lastUsed_;
    }

    // The first of `count` consecutive sequences (count >= 1), all taken at
    // once; nothing, and nothing taken, when fewer than `count` remain.
    [[nodiscard]] constexpr std::optional<uint32_t> nextBlock(uint32_t count) {
        if (count == 0 || lastUsable - lastUsed_ < count) return std::nullopt;
        const uint32_t first = lastUsed_ + 1;
        lastUsed_ += count;
        return first;
    }

    constexpr uint32_t lastUsed() const { return lastUsed_; }
    constexpr bool isExhausted() const { return lastUsed_ == lastUsable; }

    friend constexpr bool operator==(const SealSequenceCounter&, const SealSequenceCounter&) = default;

  private:
    uint32_t lastUsed_ = 0;
};

}  // namespace orvane
