#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/Bytes.h"

namespace orvane {

// The public address a STUN server saw a request come from.
struct MappedAddress {
    std::string ip{};  // dotted IPv4
    uint16_t port = 0;
    friend bool operator==(const MappedAddress&, const MappedAddress&) = default;
};

// STUN Binding over IPv4 as the reachability code uses it (RFC 5389, no
// authentication, no attributes in the request).
//
// Request, 20 bytes: type 0x0001, length 0, magic cookie 0x2112A442, 12-byte
// transaction ID. A Binding Success Response starts 0x01 0x01 and carries the
// cookie; its attributes follow at offset 20 as type(2) length(2) value,
// padded to a multiple of 4.
struct STUNBinding {
    static constexpr size_t headerSize = 20;
    static constexpr size_t transactionIDSize = 12;
    using TransactionID = std::array<uint8_t, transactionIDSize>;

    static std::array<uint8_t, headerSize> request(const TransactionID& id);

    // At least 20 bytes, type 0x0101 and the magic cookie, whatever the rest.
    static bool isBindingSuccessResponse(ByteView datagram);
    static TransactionID transactionID(ByteView response);  // of a response checked above

    // Walks every attribute after the header (the header's length field is
    // not consulted): the first IPv4 XOR-MAPPED-ADDRESS or MAPPED-ADDRESS
    // with a value of at least 8 bytes wins; other attributes, IPv6 ones and
    // short ones are skipped. Nothing when none is usable, and nothing at
    // once when an attribute's value runs past the end of the datagram.
    static std::optional<MappedAddress> mappedAddress(ByteView response);
};

}  // namespace orvane
