#pragma once

// A UDP flow that records what the session sends on it, and an inspector
// whose routes, interface names and pinned connections a test scripts.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/UdpPathInspector.h"

namespace orvane::testing {

class RecordingUdpFlow final : public UdpFlow {
  public:
    explicit RecordingUdpFlow(NetEndpoint remote) : remote_(std::move(remote)) {}

    void setStateHandler(StateHandler handler) override {
        std::lock_guard guard(mutex_);
        onState_ = std::move(handler);
    }
    void setReceiveHandler(ReceiveHandler handler) override {
        std::lock_guard guard(mutex_);
        onReceive_ = std::move(handler);
    }
    void start(std::shared_ptr<SerialQueue>) override {
        std::lock_guard guard(mutex_);
        started_ = true;
    }
    std::error_code send(ByteView datagram) override {
        std::lock_guard guard(mutex_);
        if (cancelled_) return std::make_error_code(std::errc::not_connected);
        sent_.emplace_back(datagram.begin(), datagram.end());
        return {};
    }
    void cancel() override {
        std::lock_guard guard(mutex_);
        cancelled_ = true;
    }
    const NetEndpoint& remoteEndpoint() const override { return remote_; }

    // The system's side: a state report or a datagram arriving.
    void report(const NetState& state) {
        StateHandler handler;
        {
            std::lock_guard guard(mutex_);
            handler = onState_;
        }
        if (handler) handler(state);
    }
    void receive(ByteView datagram) {
        ReceiveHandler handler;
        {
            std::lock_guard guard(mutex_);
            handler = onReceive_;
        }
        if (handler) handler(datagram);
    }

    std::vector<Bytes> sent() const {
        std::lock_guard guard(mutex_);
        return sent_;
    }
    size_t sentCount() const {
        std::lock_guard guard(mutex_);
        return sent_.size();
    }
    Bytes lastSent() const {
        std::lock_guard guard(mutex_);
        return sent_.empty() ? Bytes{} : sent_.back();
    }
    bool isCancelled() const {
        std::lock_guard guard(mutex_);
        return cancelled_;
    }
    bool isStarted() const {
        std::lock_guard guard(mutex_);
        return started_;
    }
    bool hasStateHandler() const {
        std::lock_guard guard(mutex_);
        return static_cast<bool>(onState_);
    }

  private:
    const NetEndpoint remote_;
    mutable std::mutex mutex_;
    StateHandler onState_;
    ReceiveHandler onReceive_;
    std::vector<Bytes> sent_;
    bool started_ = false;
    bool cancelled_ = false;
};

class ScriptedUdpPathInspector final : public UdpPathInspector {
  public:
    UdpPathView currentPath(const NetEndpoint& remote) override {
        std::lock_guard guard(mutex_);
        auto found = paths.find(remote.address);
        return found == paths.end() ? UdpPathView{} : found->second;
    }
    std::optional<std::string> primaryPhysicalIPv4InterfaceName() override {
        std::lock_guard guard(mutex_);
        return primaryIPv4;
    }
    std::optional<std::string> interfaceNameForLocalIPv6(std::string_view localIPv6) override {
        std::lock_guard guard(mutex_);
        auto found = ipv6Interfaces.find(std::string(localIPv6));
        if (found == ipv6Interfaces.end()) return std::nullopt;
        return found->second;
    }
    std::expected<std::shared_ptr<UdpFlow>, NetError> makePinnedConnection(const PinnedUdpOptions& options) override {
        std::lock_guard guard(mutex_);
        requests.push_back(options);
        if (refusePins) {
            return std::unexpected(
                NetError::from("bind udp to device", std::make_error_code(std::errc::operation_not_permitted)));
        }
        made.push_back(std::make_shared<RecordingUdpFlow>(options.remote));
        return made.back();
    }

    // Forgets the script and what was asked.
    void reset() {
        std::lock_guard guard(mutex_);
        paths.clear();
        primaryIPv4.reset();
        ipv6Interfaces.clear();
        refusePins = false;
        requests.clear();
        made.clear();
    }

    std::vector<PinnedUdpOptions> pinRequests() const {
        std::lock_guard guard(mutex_);
        return requests;
    }
    std::shared_ptr<RecordingUdpFlow> lastPinned() const {
        std::lock_guard guard(mutex_);
        return made.empty() ? nullptr : made.back();
    }

    // The script; set before the session asks.
    std::map<std::string, UdpPathView> paths;  // by remote address text
    std::optional<std::string> primaryIPv4;
    std::map<std::string, std::string> ipv6Interfaces;  // local address -> interface
    bool refusePins = false;

  private:
    mutable std::mutex mutex_;
    std::vector<PinnedUdpOptions> requests;
    std::vector<std::shared_ptr<RecordingUdpFlow>> made;
};

}  // namespace orvane::testing
