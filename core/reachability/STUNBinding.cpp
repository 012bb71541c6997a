#include "core/reachability/STUNBinding.h"

#include <algorithm>

#include "core/common/ByteOrder.h"
#include "fmt/format.h"

namespace orvane {

namespace {

constexpr std::array<uint8_t, 4> magicCookie = {0x21, 0x12, 0xA4, 0x42};
constexpr uint16_t xorMappedAddressType = 0x0020;
constexpr uint16_t mappedAddressType = 0x0001;
constexpr uint8_t ipv4Family = 0x01;

std::string dotted(const uint8_t* octets) {
    return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

// An IPv4 address attribute value: reserved(1) family(1) port(2) address(4).
std::optional<MappedAddress> addressValue(ByteView value, bool xored) {
    if (value.size() < 8 || value[1] != ipv4Family) return std::nullopt;
    uint16_t port = loadBigEndianUInt16(value.data() + 2);
    std::array<uint8_t, 4> octets{};
    std::copy_n(value.data() + 4, 4, octets.begin());
    if (xored) {
        port ^= 0x2112;  // the cookie's top 16 bits
        for (size_t i = 0; i < octets.size(); ++i) octets[i] ^= magicCookie[i];
    }
    return MappedAddress{dotted(octets.data()), port};
}

}  // namespace

std::array<uint8_t, STUNBinding::headerSize> STUNBinding::request(const TransactionID& id) {
    std::array<uint8_t, headerSize> message{0x00, 0x01, 0x00, 0x00};
    std::copy(magicCookie.begin(), magicCookie.end(), message.begin() + 4);
    std::copy(id.begin(), id.end(), message.begin() + 8);
    return message;
}

bool STUNBinding::isBindingSuccessResponse(ByteView datagram) {
    return datagram.size() >= headerSize && datagram[0] == 0x01 && datagram[1] == 0x01 &&
           std::equal(magicCookie.begin(), magicCookie.end(), datagram.begin() + 4);
}

STUNBinding::TransactionID STUNBinding::transactionID(ByteView response) {
    TransactionID id{};
    std::copy_n(response.begin() + 8, transactionIDSize, id.begin());
    return id;
}

std::optional<MappedAddress> STUNBinding::mappedAddress(ByteView response) {
    size_t at = headerSize;
    while (response.size() >= at + 4) {
        const uint16_t type = loadBigEndianUInt16(response.data() + at);
        const size_t length = loadBigEndianUInt16(response.data() + at + 2);
        const size_t valueAt = at + 4;
        if (length > response.size() - valueAt) return std::nullopt;
        const ByteView value = response.subspan(valueAt, length);
        if (type == xorMappedAddressType || type == mappedAddressType) {
            if (auto address = addressValue(value, type == xorMappedAddressType)) return address;
        }
        at = valueAt + (length + 3) / 4 * 4;
    }
    return std::nullopt;
}

}  // namespace orvane
