#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/reachability/PunchSocketInterface.h"
#include "platform/runtime/Clock.h"

namespace orvane::testing {

// A punch socket that records what is sent, when, and answers STUN from a
// script; datagrams reach the owner through deliver(). Single-threaded use
// on a VirtualRuntime.
class RecordingPunchSocket final : public PunchSocketInterface {
  public:
    struct Sent {
        Bytes data;
        std::string ip;
        uint16_t port = 0;
        bool viaRelay = false;
        Bytes token;
        std::chrono::nanoseconds at{};
    };

    explicit RecordingPunchSocket(const Clock& clock) : clock_(clock) {}

    // --- Script
    std::optional<SocketError> bindFailure{};
    uint16_t portToBind = 47000;
    std::function<NATMappingSnapshot()> fullProbeAnswer = [this] {
        return NATMappingSnapshot{.natType = "offline", .updatedAt = now()};
    };
    std::optional<MappedAddress> quickAnswer{};

    // --- Record
    std::vector<Sent> sent;
    std::vector<BindOptions> binds;
    int closes = 0;
    int fullProbes = 0;
    int quickChecks = 0;
    std::vector<std::string> quickCheckHosts;
    std::vector<uint16_t> quickCheckPorts;
    std::vector<std::vector<STUNServer>> fullProbeServers;

    void deliver(Bytes data, const std::string& ip, uint16_t port, bool fromRelay = false,
                 std::optional<Bytes> token = std::nullopt) {
        if (handler_ && bound_ != 0) handler_(std::move(data), ip, port, fromRelay, std::move(token));
    }
    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::time_point(std::chrono::microseconds(clock_.wallUs()));
    }

    uint16_t boundPort() const override { return bound_; }
    void setOnOrvaneDatagramWithRelayToken(RelayTokenHandler handler) override { handler_ = std::move(handler); }
    std::expected<void, SocketError> bind(const BindOptions& options) override {
        binds.push_back(options);
        if (bindFailure) return std::unexpected(*bindFailure);
        bound_ = options.port != 0 ? options.port : portToBind;
        return {};
    }
    void close() override {
        ++closes;
        bound_ = 0;
    }
    bool sendRaw(ByteView data, const std::string& toIP, uint16_t port) override {
        if (bound_ == 0 || port == 0 || !IPv4PunchUDPSocket::makeSockAddr(toIP, port)) return false;
        sent.push_back({Bytes(data.begin(), data.end()), toIP, port, false, {}, elapsed()});
        return true;
    }
    bool sendViaRelay(ByteView payload, const std::string& relayIP, uint16_t relayPort, ByteView token) override {
        if (bound_ == 0 || token.size() != 16 || !IPv4PunchUDPSocket::makeSockAddr(relayIP, relayPort)) return false;
        auto frame = RelayFrame::wrap(payload, token);
        sent.push_back({*frame, relayIP, relayPort, true, Bytes(token.begin(), token.end()), elapsed()});
        return true;
    }
    void probeSingleSTUN(const std::string& host, uint16_t port, std::chrono::duration<double>,
                         STUNCompletion completion) override {
        ++quickChecks;
        quickCheckHosts.push_back(host);
        quickCheckPorts.push_back(port);
        completion(quickAnswer);
    }
    void probeSTUN(const std::vector<STUNServer>& servers, std::chrono::duration<double>,
                   std::function<void(NATMappingSnapshot)> completion) override {
        ++fullProbes;
        fullProbeServers.push_back(servers);
        completion(fullProbeAnswer());
    }

  private:
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(clock_.monotonicNs()); }

    const Clock& clock_;
    RelayTokenHandler handler_;
    uint16_t bound_ = 0;
};

}  // namespace orvane::testing
