#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"

namespace orvane::testing {

// A UDP relay on loopback that pairs endpoints by session token: a relay
// frame ("OVR\x01", 16-byte token, payload) from an endpoint enrols it under
// the token (two endpoints at most), and goes unchanged to the other
// endpoint of that token once there is one; until then it is dropped. What
// it forwards comes from the relay's own address, as from a real relay.
// Anything that is not a frame is dropped. Runs on a thread of the test.
class RelayStandIn {
  public:
    static constexpr size_t tokenOffset = 4;
    static constexpr size_t tokenSize = 16;

    RelayStandIn() : thread_([this] { run(); }) {}
    ~RelayStandIn() {
        stop_ = true;
        thread_.join();
    }
    RelayStandIn(const RelayStandIn&) = delete;
    RelayStandIn& operator=(const RelayStandIn&) = delete;

    uint16_t port() const { return socket_.port(); }

    // The ports enrolled under `token`, first sender first.
    std::vector<uint16_t> endpointsFor(const std::vector<uint8_t>& token) const {
        std::lock_guard guard(mutex_);
        const auto found = pairs_.find(token);
        return found == pairs_.end() ? std::vector<uint16_t>{} : found->second;
    }
    size_t forwarded() const { return forwarded_.load(); }
    // Every frame received from `port`, in order.
    std::vector<std::vector<uint8_t>> framesFrom(uint16_t port) const {
        std::lock_guard guard(mutex_);
        const auto found = frames_.find(port);
        return found == frames_.end() ? std::vector<std::vector<uint8_t>>{} : found->second;
    }

  private:
    static bool isFrame(const std::vector<uint8_t>& datagram) {
        static constexpr uint8_t magic[] = {0x4F, 0x56, 0x52, 0x01};
        return datagram.size() >= tokenOffset + tokenSize &&
               std::equal(std::begin(magic), std::end(magic), datagram.begin());
    }

    void run() {
        while (!stop_) {
            auto datagram = socket_.receive(std::chrono::milliseconds(20));
            if (!datagram || !isFrame(datagram->bytes)) continue;
            const std::vector<uint8_t> token(datagram->bytes.begin() + tokenOffset,
                                             datagram->bytes.begin() + tokenOffset + tokenSize);
            uint16_t partner = 0;
            {
                std::lock_guard guard(mutex_);
                frames_[datagram->fromPort].push_back(datagram->bytes);
                auto& endpoints = pairs_[token];
                const bool enrolled =
                    std::find(endpoints.begin(), endpoints.end(), datagram->fromPort) != endpoints.end();
                if (!enrolled && endpoints.size() == 2) continue;  // a third party is not heard
                if (!enrolled) endpoints.push_back(datagram->fromPort);
                for (const uint16_t endpoint : endpoints) {
                    if (endpoint != datagram->fromPort) partner = endpoint;
                }
            }
            if (partner == 0) continue;
            socket_.sendTo(partner, datagram->bytes);
            ++forwarded_;
        }
    }

    LoopbackPeer socket_;
    mutable std::mutex mutex_;
    std::map<std::vector<uint8_t>, std::vector<uint16_t>> pairs_;
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> frames_;
    std::atomic<size_t> forwarded_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane::testing
