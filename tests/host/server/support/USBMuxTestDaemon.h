#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/server/USBMuxProtocol.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/net/StreamConnector.h"

namespace orvane::testing {

// What a USB daemon says, as whole messages with XML bodies.
struct USBMuxReplies {
    static Bytes result(uint32_t tag, int number) {
        return USBMuxProtocol::encodeXML(tag, dictionary(fmt::format("<key>MessageType</key><string>Result</string>"
                                                                     "<key>Number</key><integer>{}</integer>",
                                                                     number)));
    }
    static Bytes attached(int64_t deviceID, std::string_view connectionType = "USB",
                          std::string_view serial = "SERIAL-1") {
        const std::string serialItem =
            serial.empty() ? "" : fmt::format("<key>SerialNumber</key><string>{}</string>", serial);
        return USBMuxProtocol::encodeXML(
            0,
            dictionary(fmt::format("<key>MessageType</key><string>Attached</string>"
                                   "<key>DeviceID</key><integer>{}</integer>"
                                   "<key>Properties</key><dict><key>ConnectionType</key><string>{}</string>{}</dict>",
                                   deviceID, connectionType, serialItem)));
    }
    static Bytes detached(int64_t deviceID) {
        return USBMuxProtocol::encodeXML(0, dictionary(fmt::format("<key>MessageType</key><string>Detached</string>"
                                                                   "<key>DeviceID</key><integer>{}</integer>",
                                                                   deviceID)));
    }
    static std::string dictionary(const std::string& items) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + items +
               "</dict></plist>\n";
    }
};

// One request a daemon read, with its tag.
struct USBMuxRequest {
    uint32_t tag = 0;
    USBMuxMessage message;
};

// Splits what a client wrote into requests; stops at the first broken one.
inline std::vector<USBMuxRequest> parseUSBMuxRequests(const Bytes& written) {
    std::vector<USBMuxRequest> requests;
    size_t at = 0;
    while (written.size() - at >= USBMuxProtocol::headerSize) {
        const ByteView header(written.data() + at, USBMuxProtocol::headerSize);
        const auto length = USBMuxProtocol::bodyLength(header);
        if (!length || written.size() - at - USBMuxProtocol::headerSize < *length) break;
        const uint32_t tag =
            uint32_t{header[12]} | uint32_t{header[13]} << 8 | uint32_t{header[14]} << 16 | uint32_t{header[15]} << 24;
        auto message = USBMuxProtocol::parseBody(ByteView(written.data() + at + USBMuxProtocol::headerSize, *length));
        if (!message) break;
        requests.push_back({tag, *message});
        at += USBMuxProtocol::headerSize + *length;
    }
    return requests;
}

// A USB daemon in memory: every connect() opens an in-memory connection whose
// far end the test holds and answers. Connects can be refused.
class InMemoryUSBMuxDaemon final : public StreamConnector {
  public:
    void connect(std::shared_ptr<SerialQueue> queue, Completion completion) override {
        std::shared_ptr<InMemoryStreamConnection> near;
        {
            std::lock_guard guard(mutex_);
            ++connectAttempts_;
            if (!refusing_) {
                auto [connection, peer] = InMemoryStreamConnection::makePair({"/var/run/usbmuxd", 0});
                near = connection;
                peers_.push_back(peer);
            }
        }
        queue->async([near, completion = std::move(completion)] {
            if (near) return completion(std::shared_ptr<StreamConnection>(near));
            completion(
                std::unexpected(NetError::from("connect unix", std::make_error_code(std::errc::connection_refused))));
        });
    }

    void setRefusing(bool refusing) {
        std::lock_guard guard(mutex_);
        refusing_ = refusing;
    }
    int connectAttempts() const {
        std::lock_guard guard(mutex_);
        return connectAttempts_;
    }
    std::vector<std::shared_ptr<InMemoryStreamPeer>> connections() const {
        std::lock_guard guard(mutex_);
        return peers_;
    }
    std::shared_ptr<InMemoryStreamPeer> connection(size_t index) const {
        std::lock_guard guard(mutex_);
        return peers_.at(index);
    }
    // The requests of every connection, in connection order.
    std::vector<USBMuxRequest> allRequests() const {
        std::vector<USBMuxRequest> all;
        for (const auto& peer : connections()) {
            for (auto& request : parseUSBMuxRequests(peer->received())) all.push_back(std::move(request));
        }
        return all;
    }

  private:
    mutable std::mutex mutex_;
    bool refusing_ = false;
    int connectAttempts_ = 0;
    std::vector<std::shared_ptr<InMemoryStreamPeer>> peers_;
};

}  // namespace orvane::testing
