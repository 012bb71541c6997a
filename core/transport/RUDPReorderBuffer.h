#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane {

// Puts completed reliable messages back into the order they were sent in.
// A sender numbers its messages 1, 2, 3, … (plain and sealed share one
// counter), so a message is released once every lower ID has been released;
// one that completes early is held until the gap fills.
//
// A gap can stay forever when the sender gave its message up (after 12 s) or
// when IDs are not what this peer expects, so a gap is skipped when its
// oldest held successor has waited `gapTimeoutNs`, or when more than
// `maxHeld` messages (or the limit it was made with) wait. An ID at or behind the release point (a late
// message after a skip, the same ID under the other protection, a sender
// that started again) is released at once: order is restored where it can
// be, and nothing is ever held back for good. Pure bookkeeping: time is
// handed in, no lock, no clock.
class RUDPReorderBuffer {
  public:
    struct Message {
        uint32_t msgID = 0;
        Bytes bytes;
        bool wasEncrypted = false;
        friend bool operator==(const Message&, const Message&) = default;
    };

    static constexpr size_t maxHeld = 256;
    static constexpr uint64_t gapTimeoutNs = 12'000'000'000;

    // `heldLimit`: the most messages held before the nearest gap is skipped.
    explicit RUDPReorderBuffer(size_t heldLimit = maxHeld) : heldLimit_(heldLimit) {}

    // Each member that releases messages appends them to `due`, in order: a
    // caller that delivers message after message keeps one buffer for them.

    // A completed message; releases the messages now due.
    void add(Message message, uint64_t nowNs, std::vector<Message>& due);

    // Skips gaps whose oldest held successor waited longer than gapTimeoutNs.
    void expire(uint64_t nowNs, std::vector<Message>& due);

    // Skips gaps, nearest first, until the held messages' bytes are at most
    // `maxBytes` (as when more than the limit wait).
    void releaseUntilHeldBytesAtMost(size_t maxBytes, std::vector<Message>& due);

    // The first time at which expire() releases something as things are;
    // nothing while nothing is held.
    std::optional<uint64_t> nextExpiryNs() const;

    bool empty() const { return held_.empty(); }
    size_t heldCount() const { return held_.size(); }
    // The bytes of the messages held.
    size_t heldBytes() const { return heldBytes_; }

    // Forgets held messages and the release point; the next message added
    // starts the sequence (used after the session stopped, when the peer's
    // numbering may have moved on).
    void reset();

  private:
    struct Held {
        Message message;
        uint64_t heldSinceNs = 0;
    };

    void drain(std::vector<Message>& out);
    void skipToLowestHeld(std::vector<Message>& out);

    size_t heldLimit_;
    uint32_t nextID_ = 1;  // a sender's first message has ID 1
    bool nextKnown_ = true;
    std::vector<Held> held_;
    size_t heldBytes_ = 0;
};

}  // namespace orvane
