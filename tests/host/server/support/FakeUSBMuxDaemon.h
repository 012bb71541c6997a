#pragma once

#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "USBMuxTestDaemon.h"
#include "host/server/USBMuxProtocol.h"

namespace orvane::testing {

// A USB daemon on a real Unix-domain socket, on a thread of its own: it
// accepts Listen, announces one cable device, and answers its Connect by
// opening a TCP connection to a loopback "device" port and relaying bytes
// both ways. Every request it read is kept for the test.
class FakeUSBMuxDaemon {
  public:
    FakeUSBMuxDaemon(std::filesystem::path socketPath, int64_t deviceID, uint16_t devicePort)
        : path_(std::move(socketPath)), deviceID_(deviceID), devicePort_(devicePort), acceptor_(context_) {
        std::filesystem::remove(path_);
        const asio::local::stream_protocol::endpoint endpoint(path_.string());
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        acceptNext();
        thread_ = std::thread([this] { context_.run(); });
    }

    ~FakeUSBMuxDaemon() {
        asio::post(context_, [this] {
            std::error_code ignored;
            acceptor_.close(ignored);
            for (auto& socket : sockets_) socket->close(ignored);
            for (auto& socket : tcpSockets_) socket->close(ignored);
        });
        context_.stop();
        thread_.join();
        std::filesystem::remove(path_);
    }

    std::vector<USBMuxRequest> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }

    // The daemon reports the device gone on the listen connection.
    void detach() {
        asio::post(context_, [this] {
            if (listen_) write(listen_, USBMuxReplies::detached(deviceID_));
        });
    }

  private:
    using UnixSocket = asio::local::stream_protocol::socket;
    using TcpSocket = asio::ip::tcp::socket;

    void acceptNext() {
        acceptor_.async_accept([this](std::error_code error, UnixSocket socket) {
            if (error) return;
            auto client = std::make_shared<UnixSocket>(std::move(socket));
            sockets_.push_back(client);
            readRequest(client);
            acceptNext();
        });
    }

    void readRequest(const std::shared_ptr<UnixSocket>& client) {
        auto header = std::make_shared<Bytes>(USBMuxProtocol::headerSize);
        asio::async_read(*client, asio::buffer(*header), [this, client, header](std::error_code error, size_t) {
            if (error) return;
            const auto length = USBMuxProtocol::bodyLength(*header);
            if (!length) return;
            auto body = std::make_shared<Bytes>(*length);
            asio::async_read(*client, asio::buffer(*body), [this, client, header, body](std::error_code error, size_t) {
                if (error) return;
                Bytes whole = *header;
                whole.insert(whole.end(), body->begin(), body->end());
                const auto parsed = parseUSBMuxRequests(whole);
                if (parsed.empty()) return;
                {
                    std::lock_guard guard(mutex_);
                    requests_.push_back(parsed[0]);
                }
                answer(client, parsed[0]);
            });
        });
    }

    void answer(const std::shared_ptr<UnixSocket>& client, const USBMuxRequest& request) {
        if (request.message.messageType == "Listen") {
            listen_ = client;
            write(client, USBMuxReplies::result(request.tag, 0));
            write(client, USBMuxReplies::attached(deviceID_, "USB", "FAKE-SERIAL"));
            return;
        }
        if (request.message.messageType != "Connect") return;
        auto device = std::make_shared<TcpSocket>(context_);
        tcpSockets_.push_back(device);
        device->async_connect({asio::ip::address_v4::loopback(), devicePort_},
                              [this, client, device, tag = request.tag](std::error_code error) {
                                  write(client, USBMuxReplies::result(tag, error ? 3 : 0));
                                  if (error) return;
                                  relay(client, device);
                                  relay(device, client);
                              });
    }

    void write(const std::shared_ptr<UnixSocket>& client, Bytes bytes) {
        auto owned = std::make_shared<Bytes>(std::move(bytes));
        asio::async_write(*client, asio::buffer(*owned), [owned](std::error_code, size_t) {});
    }

    template <class From, class To>
    void relay(const std::shared_ptr<From>& from, const std::shared_ptr<To>& to) {
        auto buffer = std::make_shared<Bytes>(65536);
        from->async_read_some(asio::buffer(*buffer), [this, from, to, buffer](std::error_code error, size_t count) {
            std::error_code ignored;
            if (error) return to->shutdown(asio::socket_base::shutdown_send, ignored), void();
            asio::async_write(*to, asio::buffer(buffer->data(), count),
                              [this, from, to, buffer](std::error_code error, size_t) {
                                  if (!error) relay(from, to);
                              });
        });
    }

    const std::filesystem::path path_;
    const int64_t deviceID_;
    const uint16_t devicePort_;
    asio::io_context context_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::thread thread_;
    // On the daemon's thread only.
    std::vector<std::shared_ptr<UnixSocket>> sockets_;
    std::vector<std::shared_ptr<TcpSocket>> tcpSockets_;
    std::shared_ptr<UnixSocket> listen_;

    mutable std::mutex mutex_;
    std::vector<USBMuxRequest> requests_;
};

}  // namespace orvane::testing
