#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "core/common/Bytes.h"

namespace orvane::testing_rudp {

// A seeded stand-in for a bad network on one direction of a link: drops a
// share of the datagrams and holds back another share until the datagram
// after it has gone (so the two swap places). Any thread may pass datagrams.
class LossyShim {
  public:
    LossyShim(uint32_t seed, double lossRate, double reorderRate)
        : random_(seed), lossRate_(lossRate), reorderRate_(reorderRate) {}

    void pass(Bytes datagram, const std::function<void(const Bytes&)>& forward) {
        std::lock_guard guard(lock_);
        std::uniform_real_distribution<double> roll(0, 1);
        if (roll(random_) < lossRate_) return;
        if (!held_ && roll(random_) < reorderRate_) {
            held_ = std::move(datagram);
            return;
        }
        forward(datagram);
        if (held_) {
            forward(*held_);
            held_.reset();
        }
    }

  private:
    std::mutex lock_;
    std::mt19937 random_;
    double lossRate_;
    double reorderRate_;
    std::optional<Bytes> held_;
};

// `count` messages of 0 to `maxBytes` bytes; each starts with its index so a
// misplaced or repeated message shows in the comparison.
inline std::vector<Bytes> makeMessages(size_t count, size_t maxBytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(0, maxBytes);
    std::vector<Bytes> messages;
    for (size_t i = 0; i < count; ++i) {
        Bytes message(size(random));
        for (size_t j = 0; j < message.size(); ++j) message[j] = static_cast<uint8_t>(i * 131 + j);
        for (size_t j = 0; j < 4 && j < message.size(); ++j) message[j] = static_cast<uint8_t>(i >> (8 * j));
        messages.push_back(std::move(message));
    }
    return messages;
}

// What a receiving session delivered, with a bounded wait for more.
class DeliveryLog {
  public:
    size_t add(ByteView message) {
        std::lock_guard guard(lock_);
        messages_.emplace_back(message.begin(), message.end());
        changed_.notify_all();
        return messages_.size();
    }

    bool waitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return messages_.size() >= count; });
    }

    size_t size() {
        std::lock_guard guard(lock_);
        return messages_.size();
    }

    std::vector<Bytes> messages() {
        std::lock_guard guard(lock_);
        return messages_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Bytes> messages_;
};

}  // namespace orvane::testing_rudp
