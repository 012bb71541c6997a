#include "core/reachability/STUNBinding.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Bytes response(const Bytes& attributes) {
    Bytes message = {0x01, 0x01, 0x00, static_cast<uint8_t>(attributes.size()), 0x21, 0x12, 0xA4, 0x42};
    message.resize(20, 0x07);
    message.insert(message.end(), attributes.begin(), attributes.end());
    return message;
}

const Bytes xorMapped = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x23, 0xB1, 0xE1, 0x12, 0xA6, 0x63};  // 192.0.2.33:675
const Bytes mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 198, 51, 100, 7};            // 198.51.100.7:5000
const Bytes xorMappedV6 = [] {
    Bytes attribute = {0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0x23, 0xB1};
    attribute.resize(attribute.size() + 16, 0x20);
    return attribute;
}();
const Bytes software = {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0x00};  // padded to 4

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(STUNBindingTest, RequestIsTwentyBytesWithTheCookieAndTheID) {
    STUNBinding::TransactionID id{};
    for (uint8_t i = 0; i < id.size(); ++i) id[i] = i + 1;
    const auto request = STUNBinding::request(id);
    EXPECT_EQ(Bytes(request.begin(), request.end()),
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(STUNBindingTest, RecognisesOnlyBindingSuccessResponses) {
    EXPECT_TRUE(STUNBinding::isBindingSuccessResponse(response({})));
    Bytes error = response({});
    error[1] = 0x11;
    EXPECT_FALSE(STUNBinding::isBindingSuccessResponse(error));
    Bytes noCookie = response({});
    noCookie[7] = 0;
    EXPECT_FALSE(STUNBinding::isBindingSuccessResponse(noCookie));
    EXPECT_FALSE(STUNBinding::isBindingSuccessResponse(ByteView(response({})).first(19)));
}

TEST(STUNBindingTest, TheFirstUsableAddressAttributeWins) {
    struct Case {
        const char* name;
        Bytes attributes;
        std::optional<MappedAddress> expected;
    };
    const std::vector<Case> cases = {
        {"xor-mapped", xorMapped, MappedAddress{"192.0.2.33", 675}},
        {"mapped", mapped, MappedAddress{"198.51.100.7", 5000}},
        {"mapped first", concat({mapped, xorMapped}), MappedAddress{"198.51.100.7", 5000}},
        {"xor first", concat({xorMapped, mapped}), MappedAddress{"192.0.2.33", 675}},
        {"IPv6 skipped", concat({xorMappedV6, mapped}), MappedAddress{"198.51.100.7", 5000}},
        {"padding walked", concat({software, xorMapped}), MappedAddress{"192.0.2.33", 675}},
        {"short value skipped", concat({Bytes{0x00, 0x20, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00}, mapped}),
         MappedAddress{"198.51.100.7", 5000}},
        {"none usable", concat({software, xorMappedV6}), std::nullopt},
        {"no attributes", {}, std::nullopt},
        {"runs past the end", concat({software, Bytes(xorMapped.begin(), xorMapped.end() - 1)}), std::nullopt},
        {"past the end after a good one is never reached", concat({xorMapped, Bytes{0x00, 0x01, 0x00, 0x08}}),
         MappedAddress{"192.0.2.33", 675}},
        {"trailing bytes under 4", concat({software, Bytes{0x00, 0x20}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(STUNBinding::mappedAddress(response(c.attributes)), c.expected);
    }
    // Every cut of a good answer parses to the answer or nothing, never past the end.
    const Bytes whole = response(concat({software, xorMapped}));
    for (size_t length = 20; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(STUNBinding::mappedAddress(ByteView(whole).first(length)));
    }
}

}  // namespace
}  // namespace orvane
