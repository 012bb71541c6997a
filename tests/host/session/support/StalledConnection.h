#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/StreamConnection.h"

namespace orvane::testing {

// A connection to a peer that never reads: sends are taken and never
// complete, nothing is ever received.
class StalledConnection final : public StreamConnection {
  public:
    void setStateHandler(StateHandler) override {}
    void start(std::shared_ptr<SerialQueue>) override {}
    void receive(size_t, size_t, ReceiveCompletion) override {}
    void send(Bytes bytes, SendCompletion) override { unsent += bytes.size(); }
    bool sendGathered(Bytes head, Bytes body, SendCompletion) override {
        unsent += head.size() + body.size();
        return false;
    }
    void cancel() override { cancelled = true; }
    void handOver() override {}
    const NetEndpoint& remoteEndpoint() const override { return remote; }
    std::optional<std::string> pathInterfaceName() const override { return std::nullopt; }

    NetEndpoint remote{"192.168.1.20", 5000};
    std::atomic<size_t> unsent{0};
    std::atomic<bool> cancelled{false};
};

}  // namespace orvane::testing
