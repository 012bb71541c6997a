#include "core/transport/RUDPReorderBuffer.h"

#include <algorithm>

#include "core/common/SerialDistance.h"

namespace orvane {

void RUDPReorderBuffer::add(Message message, uint64_t nowNs, std::vector<Message>& out) {
    if (!nextKnown_) {
        nextID_ = message.msgID;
        nextKnown_ = true;
    }
    if (serialDistance(message.msgID, nextID_) < 0) {
        out.push_back(std::move(message));
        return;
    }
    heldBytes_ += message.bytes.size();
    held_.push_back({.message = std::move(message), .heldSinceNs = nowNs});
    drain(out);
    while (held_.size() > heldLimit_) skipToLowestHeld(out);
}

void RUDPReorderBuffer::expire(uint64_t nowNs, std::vector<Message>& out) {
    auto waitedTooLong = [&](const Held& h) { return nowNs > h.heldSinceNs && nowNs - h.heldSinceNs > gapTimeoutNs; };
    while (std::any_of(held_.begin(), held_.end(), waitedTooLong)) skipToLowestHeld(out);
}

std::optional<uint64_t> RUDPReorderBuffer::nextExpiryNs() const {
    if (held_.empty()) return std::nullopt;
    const auto oldest = std::min_element(held_.begin(), held_.end(),
                                         [](const Held& a, const Held& b) { return a.heldSinceNs < b.heldSinceNs; });
    return oldest->heldSinceNs + gapTimeoutNs + 1;
}

void RUDPReorderBuffer::releaseUntilHeldBytesAtMost(size_t maxBytes, std::vector<Message>& out) {
    while (heldBytes_ > maxBytes && !held_.empty()) skipToLowestHeld(out);
}

void RUDPReorderBuffer::reset() {
    held_.clear();
    heldBytes_ = 0;
    nextKnown_ = false;
}

void RUDPReorderBuffer::drain(std::vector<Message>& out) {
    // Releases every held message whose ID is due, then the next ID, and so on.
    // Both protections of one ID are released together, in the order held.
    // The rest close up in place: nearly every completed message is due at
    // once, and a partition would allocate a buffer the size of the list.
    const auto isDue = [&](const Held& h) { return h.message.msgID == nextID_; };
    while (std::any_of(held_.begin(), held_.end(), isDue)) {
        auto kept = held_.begin();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (isDue(*it)) {
                heldBytes_ -= it->message.bytes.size();
                out.push_back(std::move(it->message));
            } else {
                if (kept != it) *kept = std::move(*it);
                ++kept;
            }
        }
        held_.erase(kept, held_.end());
        ++nextID_;
    }
}

void RUDPReorderBuffer::skipToLowestHeld(std::vector<Message>& out) {
    if (held_.empty()) return;
    // Held IDs all lie at or after the release point: the nearest comes first.
    auto lowest = std::min_element(held_.begin(), held_.end(), [&](const Held& a, const Held& b) {
        return a.message.msgID - nextID_ < b.message.msgID - nextID_;
    });
    nextID_ = lowest->message.msgID;
    drain(out);
}

}  // namespace orvane
