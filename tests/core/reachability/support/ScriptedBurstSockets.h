#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "RecordingPunchSocket.h"
#include "core/reachability/BurstSockets.h"
#include "platform/runtime/Runtime.h"

namespace orvane::testing {

// Burst sockets on virtual time: polls wait on a signal of the runtime, so a
// round of 1.05 s passes in one advance(). What arrives comes from `answer`,
// asked after every send with the sending socket's global number (its order
// of opening over the whole burst) and the time; it returns a datagram to
// queue on that socket, or nothing. Everything is recorded.
class ScriptedBurstSockets final : public BurstSockets {
  public:
    struct Record {
        std::mutex lock;
        std::vector<size_t> openedPerRound;
        // (socket number, destination port, datagram, time since start)
        struct Send {
            size_t socket;
            PunchTarget to;
            Bytes datagram;
            std::chrono::nanoseconds at;
        };
        std::vector<Send> sends;
        size_t closed = 0;
        std::vector<std::shared_ptr<RecordingPunchSocket>> handedOver;
    };
    // A datagram that reaches a socket at a time (monotonic, since the clock's zero).
    struct Inbound {
        Datagram datagram;
        std::chrono::nanoseconds arrivesAt{};
    };
    using Answer = std::function<std::optional<Inbound>(size_t socket, const Record::Send&)>;

    ScriptedBurstSockets(Runtime& runtime, std::shared_ptr<Record> record, size_t capacity, Answer answer)
        : runtime_(runtime),
          record_(std::move(record)),
          capacity_(capacity),
          answer_(std::move(answer)),
          signal_(runtime.makeSignal()) {}

    size_t open(size_t attempts) override {
        const size_t count = std::min(attempts, capacity_);
        for (size_t i = 0; i < count; ++i) sockets_.push_back(nextNumber_++);
        std::lock_guard guard(record_->lock);
        record_->openedPerRound.push_back(count);
        return count;
    }
    size_t count() const override { return sockets_.size(); }
    void send(size_t index, ByteView datagram, const PunchTarget& to) override {
        const Record::Send sent{sockets_.at(index), to, Bytes(datagram.begin(), datagram.end()),
                                std::chrono::nanoseconds(runtime_.clock().monotonicNs())};
        {
            std::lock_guard guard(record_->lock);
            record_->sends.push_back(sent);
        }
        if (answer_) {
            if (auto reply = answer_(sent.socket, sent)) inbound_[sent.socket].push_back(std::move(*reply));
        }
    }
    std::vector<size_t> poll(std::chrono::milliseconds timeout) override {
        auto readable = arrived();
        if (!readable.empty()) return readable;
        auto wakeAt = now() + std::chrono::nanoseconds(timeout);
        for (const size_t number : sockets_) {
            const auto& queue = inbound_[number];
            if (!queue.empty()) wakeAt = std::min(wakeAt, queue.front().arrivesAt);
        }
        (void)signal_->waitUntil(MonotonicTime(wakeAt));
        return arrived();
    }
    void wake() override { signal_->notify(); }
    std::optional<Datagram> receive(size_t index, size_t maxBytes) override {
        auto& queue = inbound_[sockets_.at(index)];
        if (queue.empty() || queue.front().arrivesAt > now()) return std::nullopt;
        Datagram datagram = std::move(queue.front().datagram);
        queue.pop_front();
        if (datagram.bytes.size() > maxBytes) datagram.bytes.resize(maxBytes);
        return datagram;
    }
    void closeAll() override {
        std::lock_guard guard(record_->lock);
        record_->closed += sockets_.size();
        sockets_.clear();
    }
    std::shared_ptr<PunchSocketInterface> handOver(size_t index) override {
        const size_t number = sockets_.at(index);
        sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(index));
        closeAll();
        auto socket = std::make_shared<RecordingPunchSocket>(runtime_.clock());
        socket->portToBind = static_cast<uint16_t>(50000 + number);
        (void)socket->bind({});
        std::lock_guard guard(record_->lock);
        record_->handedOver.push_back(socket);
        return socket;
    }

  private:
    std::chrono::nanoseconds now() const { return std::chrono::nanoseconds(runtime_.clock().monotonicNs()); }
    std::vector<size_t> arrived() {
        std::vector<size_t> readable;
        for (size_t i = 0; i < sockets_.size(); ++i) {
            const auto& queue = inbound_[sockets_[i]];
            if (!queue.empty() && queue.front().arrivesAt <= now()) readable.push_back(i);
        }
        return readable;
    }
    Runtime& runtime_;
    std::shared_ptr<Record> record_;
    size_t capacity_;
    Answer answer_;
    std::shared_ptr<ThreadSignal> signal_;
    std::vector<size_t> sockets_;
    size_t nextNumber_ = 0;
    std::map<size_t, std::deque<Inbound>> inbound_;
};

}  // namespace orvane::testing
