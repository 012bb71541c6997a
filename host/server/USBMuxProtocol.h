#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"

namespace orvane {

// What the USB multiplexing daemon says, reduced to what the watcher uses.
// Every other message type arrives as `other` and is ignored.
struct USBMuxMessage {
    enum class Kind { result, attached, detached, other };

    Kind kind = Kind::other;
    std::string messageType{};  // "MessageType"; empty when missing
    // Result: "Number"; nothing when missing or not an integer.
    std::optional<int64_t> number{};
    // Attached and Detached: "DeviceID"; nothing when missing or not an integer.
    std::optional<int64_t> deviceID{};
    // Attached: whether "Properties" is a dictionary, and its "ConnectionType"
    // (empty when missing) and "SerialNumber" (when a string).
    bool hasProperties = false;
    std::string connectionType{};
    std::optional<std::string> serialNumber{};
    // Connect: "PortNumber" (read by daemons written in tests).
    std::optional<int64_t> portNumber{};

    bool isSuccessfulResult() const { return kind == Kind::result && number == 0; }
    friend bool operator==(const USBMuxMessage&, const USBMuxMessage&) = default;
};

// The daemon's framing on its Unix-domain socket. Every message, both ways:
//
//   0 length (4, little-endian: the whole message, these 16 bytes included)
//   4 version (4, LE) = 1     8 message (4, LE) = 8 (property list)
//   12 tag (4, LE)            16 body: a property list with a dictionary on top
//
// Requests go out as XML property lists; replies and events are read in XML
// or binary form. A reader checks only the length: 16 to 1,048,576 bytes,
// so a broken daemon never makes the host hold more than one megabyte.
struct USBMuxProtocol {
    static constexpr size_t headerSize = 16;
    static constexpr uint32_t maxMessageBytes = 1'048'576;
    static constexpr uint32_t version = 1;
    static constexpr uint32_t plistMessage = 8;
    static constexpr std::string_view clientName = "OrvaneHost";

    // The request that subscribes to device events.
    static Bytes listenRequest(uint32_t tag);
    // The request that turns this connection into a tunnel to `port` on the
    // device; the port travels in network byte order read as a little-endian
    // number (2085 for 9480).
    static Bytes connectRequest(uint32_t tag, int64_t deviceID, uint16_t port);
    static uint32_t portNumberField(uint16_t port);

    // The body length a header announces; nothing when its length field is
    // outside 16 to 1,048,576.
    static std::optional<size_t> bodyLength(ByteView header);
    // Parses a body; nothing unless it is a property list whose top level is
    // a dictionary. A string holding a NUL byte refuses the whole message,
    // with a log line.
    static std::optional<USBMuxMessage> parseBody(ByteView body);

    // A whole message with an XML body, for daemons written in tests.
    static Bytes encodeXML(uint32_t tag, std::string_view xmlBody);
};

}  // namespace orvane
