#pragma once

// A control channel with no session behind it: its port keeps the
// lifecycle's facts under its own lock, records every close, log line,
// refusal and dispatched message, and works on the test's runtime. The port
// owns the channel, so the channel lives exactly as long as the "session"
// its closures hold weakly.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/session/ControlChannel.h"
#include "host/session/ControlChannelPort.h"
#include "platform/runtime/Runtime.h"

namespace orvane::testing {

class FakeControlChannelPort final : public ControlChannelPort,
                                     public std::enable_shared_from_this<FakeControlChannelPort> {
  public:
    // A channel on `transport`; a single-UDP one gets its reliable layer's
    // callbacks as a session's would.
    static std::shared_ptr<FakeControlChannelPort> make(Runtime& runtime, SessionTransport transport) {
        auto port = std::make_shared<FakeControlChannelPort>(runtime, std::move(transport));
        port->channel.installSingleUDPCallbacks();
        return port;
    }
    FakeControlChannelPort(Runtime& runtime, SessionTransport transport)
        : runtime_(runtime),
          transport_(std::move(transport)),
          control_(runtime.makeQueue("control", QualityOfService::userInteractive)),
          media_(runtime.makeQueue("media", QualityOfService::userInteractive)) {}

    // ControlChannelPort.
    std::weak_ptr<ControlChannelPort> weakSession() override { return weak_from_this(); }
    Lifecycle lifecycle() const override {
        std::lock_guard guard(mutex_);
        return {.isAuthenticated = authenticated_, .isClosed = !closes_.empty(), .crypto = crypto_};
    }
    bool isAuthenticated() const override { return lifecycle().isAuthenticated; }
    bool isClosed() const override { return lifecycle().isClosed; }
    bool storeAuthentication(HelloCommit commit) override {
        std::lock_guard guard(mutex_);
        if (!closes_.empty() || displaced || authenticated_) return false;
        authenticated_ = true;
        crypto_ = std::move(commit.crypto);
        return true;
    }
    void close(std::string reason) override {
        std::lock_guard guard(mutex_);
        closes_.push_back(std::move(reason));
    }
    void log(const std::string& line) const override {
        std::lock_guard guard(mutex_);
        logLines_.push_back(line);
    }
    void logRefusal(std::string_view reason) const override {
        std::lock_guard guard(mutex_);
        refusals_.emplace_back(reason);
    }
    void dispatch(const ControlMessage& message) override {
        {
            std::lock_guard guard(mutex_);
            dispatched_.push_back(message);
        }
        if (onDispatch) onDispatch(message);
    }
    bool acceptFresh(const PacketHeader& header) override {
        std::lock_guard guard(mutex_);
        freshChecks_.push_back(header.sequence);
        return acceptsFresh;
    }
    void followSharedTraces() override {}
    Runtime& runtime() override { return runtime_; }
    const std::shared_ptr<SerialQueue>& controlQueue() const override { return control_; }
    const std::shared_ptr<SerialQueue>& mediaQueue() const override { return media_; }
    const SessionTransport& transport() const override { return transport_; }

    // What the test reads.
    std::vector<std::string> closes() const {
        std::lock_guard guard(mutex_);
        return closes_;
    }
    std::vector<std::string> logLines() const {
        std::lock_guard guard(mutex_);
        return logLines_;
    }
    std::vector<std::string> refusals() const {
        std::lock_guard guard(mutex_);
        return refusals_;
    }
    std::vector<ControlMessage> dispatched() const {
        std::lock_guard guard(mutex_);
        return dispatched_;
    }
    std::vector<uint32_t> freshChecks() const {
        std::lock_guard guard(mutex_);
        return freshChecks_;
    }

    // Set before the channel runs.
    std::function<void(const ControlMessage&)> onDispatch;
    std::atomic<bool> displaced{false};
    std::atomic<bool> acceptsFresh{true};

  private:
    Runtime& runtime_;
    const SessionTransport transport_;
    const std::shared_ptr<SerialQueue> control_;
    const std::shared_ptr<SerialQueue> media_;
    mutable std::mutex mutex_;
    bool authenticated_ = false;
    std::optional<PairingCrypto> crypto_;
    std::vector<std::string> closes_;
    mutable std::vector<std::string> logLines_;
    mutable std::vector<std::string> refusals_;
    std::vector<ControlMessage> dispatched_;
    std::vector<uint32_t> freshChecks_;

  public:
    // Built last, on this port.
    ControlChannel channel{*this};
};

}  // namespace orvane::testing
