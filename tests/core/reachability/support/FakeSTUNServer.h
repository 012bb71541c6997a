#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "LoopbackPeer.h"

namespace orvane::testing {

// A STUN responder on loopback: each Binding request it receives is handed
// to `answer`, which returns the responses to send back (none for a silent
// server). Runs on a thread of the test; stops with the object.
class FakeSTUNServer {
  public:
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;

    explicit FakeSTUNServer(Answer answer, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : answer_(std::move(answer)), delay_(delay), thread_([this] { run(); }) {}
    ~FakeSTUNServer() {
        stop_ = true;
        thread_.join();
    }

    uint16_t port() const { return peer_.port(); }
    size_t requestCount() const { return requests_.load(); }

    // A Binding Success Response to `request` with the given attributes.
    static std::vector<uint8_t> response(const std::vector<uint8_t>& request, const std::vector<uint8_t>& attributes) {
        std::vector<uint8_t> message = {0x01, 0x01, static_cast<uint8_t>(attributes.size() >> 8),
                                        static_cast<uint8_t>(attributes.size())};
        message.insert(message.end(), request.begin() + 4, request.begin() + 20);
        message.insert(message.end(), attributes.begin(), attributes.end());
        return message;
    }
    // XOR-MAPPED-ADDRESS of a.b.c.d and `port`.
    static std::vector<uint8_t> xorMapped(std::array<uint8_t, 4> ip, uint16_t port) {
        const uint16_t x = port ^ 0x2112;
        return {0x00,
                0x20,
                0x00,
                0x08,
                0x00,
                0x01,
                static_cast<uint8_t>(x >> 8),
                static_cast<uint8_t>(x),
                static_cast<uint8_t>(ip[0] ^ 0x21),
                static_cast<uint8_t>(ip[1] ^ 0x12),
                static_cast<uint8_t>(ip[2] ^ 0xA4),
                static_cast<uint8_t>(ip[3] ^ 0x42)};
    }
    // XOR-MAPPED-ADDRESS of 192.0.2.33 and `port`.
    static std::vector<uint8_t> xorMapped(uint16_t port) {
        const uint16_t x = port ^ 0x2112;
        return {
            0x00,       0x20,     0x00,     0x08,     0x00, 0x01, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x),
            192 ^ 0x21, 0 ^ 0x12, 2 ^ 0xA4, 33 ^ 0x42};
    }

  private:
    void run() {
        while (!stop_) {
            auto request = peer_.receive(std::chrono::milliseconds(20));
            if (!request || request->bytes.size() < 20) continue;
            ++requests_;
            if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
            for (const auto& reply : answer_(request->bytes)) peer_.sendTo(request->fromPort, reply);
        }
    }

    LoopbackPeer peer_;
    Answer answer_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> requests_{0};
    std::thread thread_;
};

}  // namespace orvane::testing
