#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/reachability/IPv4PunchUDPSocket.h"

namespace orvane {

// What the punch coordinator uses of its socket, so that its schedules run
// against a recording socket in tests.
class PunchSocketInterface {
  public:
    using RelayTokenHandler = IPv4PunchUDPSocket::RelayTokenHandler;
    using STUNCompletion = IPv4PunchUDPSocket::STUNCompletion;
    using BindOptions = IPv4PunchUDPSocket::BindOptions;

    virtual ~PunchSocketInterface() = default;

    virtual uint16_t boundPort() const = 0;
    // Called on the socket's receive queue for every datagram it passes on.
    virtual void setOnOrvaneDatagramWithRelayToken(RelayTokenHandler handler) = 0;
    virtual std::expected<void, SocketError> bind(const BindOptions& options) = 0;
    virtual void close() = 0;
    virtual bool sendRaw(ByteView data, const std::string& toIP, uint16_t port) = 0;
    virtual bool sendViaRelay(ByteView payload, const std::string& relayIP, uint16_t relayPort,
                              ByteView sessionToken16) = 0;
    // Completions may run on any queue.
    virtual void probeSingleSTUN(const std::string& host, uint16_t port, std::chrono::duration<double> timeout,
                                 STUNCompletion completion) = 0;
    virtual void probeSTUN(const std::vector<STUNServer>& servers, std::chrono::duration<double> timeout,
                           std::function<void(NATMappingSnapshot)> completion) = 0;
};

// The real punch socket behind the interface.
class IPv4PunchSocketAdapter final : public PunchSocketInterface {
  public:
    explicit IPv4PunchSocketAdapter(std::shared_ptr<IPv4PunchUDPSocket> socket) : socket_(std::move(socket)) {}

    uint16_t boundPort() const override { return socket_->boundPort(); }
    void setOnOrvaneDatagramWithRelayToken(RelayTokenHandler handler) override {
        socket_->setOnOrvaneDatagramWithRelayToken(std::move(handler));
    }
    std::expected<void, SocketError> bind(const BindOptions& options) override { return socket_->bind(options); }
    void close() override { socket_->close(); }
    bool sendRaw(ByteView data, const std::string& toIP, uint16_t port) override {
        return socket_->sendRaw(data, toIP, port);
    }
    bool sendViaRelay(ByteView payload, const std::string& relayIP, uint16_t relayPort,
                      ByteView sessionToken16) override {
        return socket_->sendViaRelay(payload, relayIP, relayPort, sessionToken16);
    }
    void probeSingleSTUN(const std::string& host, uint16_t port, std::chrono::duration<double> timeout,
                         STUNCompletion completion) override {
        socket_->probeSingleSTUN(host, port, timeout, std::move(completion));
    }
    void probeSTUN(const std::vector<STUNServer>& servers, std::chrono::duration<double> timeout,
                   std::function<void(NATMappingSnapshot)> completion) override {
        socket_->probeSTUN(servers, timeout, std::move(completion));
    }

  private:
    std::shared_ptr<IPv4PunchUDPSocket> socket_;
};

}  // namespace orvane
