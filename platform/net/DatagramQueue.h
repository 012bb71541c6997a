#pragma once

#include <cstddef>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// A bounded first-in first-out queue of datagrams that reuses its buffers, so
// that a steady stream costs no allocation. Bounded in count and in bytes;
// push() refuses (drops) what would exceed either. Not thread-safe.
class DatagramQueue {
  public:
    // A slot keeps at most this much capacity once emptied, so one burst of
    // large datagrams does not pin its memory for the flow's lifetime.
    static constexpr size_t retainedSlotBytes = 2048;

    // `maxCount` at least 1.
    DatagramQueue(size_t maxCount, size_t maxBytes);

    [[nodiscard]] bool push(ByteView datagram);
    // Whether a datagram of `bytes` would be taken now.
    bool accepts(size_t bytes) const { return count_ < maxCount_ && bytes <= maxBytes_ - bytes_; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    size_t bytes() const { return bytes_; }
    // The oldest datagram; valid until pop() or clear(), whatever is pushed.
    ByteView front() const;
    void pop();
    void clear();

  private:
    const size_t maxCount_;
    const size_t maxBytes_;
    std::vector<Bytes> slots_;  // a ring of maxCount_ slots; empty slots own no memory
    size_t head_ = 0;
    size_t count_ = 0;
    size_t bytes_ = 0;
};

}  // namespace orvane
