#include "core/control/HostEndpointRecord.h"

#include <gtest/gtest.h>

#include "core/common/JsonCodingDetail.h"

namespace orvane {
namespace {

using json::Json;
using Strings = std::vector<std::string>;

HostEndpointRecord baseFields() {
    return {.hostID = "6F1C2A9E-3B4D-4C5E-8F70-112233445566",
            .hostName = "Studio 的 Mac",
            .secretKeyBase64 = "c2VjcmV0",
            .controlPort = 9470,
            .mediaPort = 9471,
            .updatedAt = json::dateFromSecondsSince1970(1'700'000'000)};
}

TEST(HostEndpointRecordTest, MakeCleansTheAdditionalListsAndBonjourName) {
    struct Case {
        const char* what;
        std::optional<std::string> primary;
        std::optional<Strings> given;
        std::optional<Strings> stored;
    };
    const Case cases[] = {
        {"primary, empties and the primary removed, repeats kept", "10.0.0.1",
         Strings{"", "10.0.0.1", "10.0.0.2", "10.0.0.2"}, Strings{"10.0.0.2", "10.0.0.2"}},
        {"only the primary → absent", "10.0.0.1", Strings{"10.0.0.1"}, std::nullopt},
        {"no primary keeps non-empty entries", std::nullopt, Strings{"", "10.0.0.3", ""}, Strings{"10.0.0.3"}},
        {"entries are compared untrimmed", "10.0.0.1", Strings{" 10.0.0.1"}, Strings{" 10.0.0.1"}},
        {"empty list → absent", "10.0.0.1", Strings{}, std::nullopt},
        {"absent stays absent", "10.0.0.1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        HostEndpointRecord lan = baseFields();
        lan.lanIPv4 = c.primary;
        lan.additionalLANIPv4s = c.given;
        EXPECT_EQ(HostEndpointRecord::make(lan).additionalLANIPv4s, c.stored) << "LAN: " << c.what;

        HostEndpointRecord v6 = baseFields();
        v6.publicIPv6 = c.primary;
        v6.additionalIPv6s = c.given;
        EXPECT_EQ(HostEndpointRecord::make(v6).additionalIPv6s, c.stored) << "IPv6: " << c.what;
    }

    for (auto [given, stored] :
         {std::pair<std::optional<std::string>, std::optional<std::string>>{" \n\t ", std::nullopt},
          {"\u3000studio.local\r\n", "studio.local"},
          {"", std::nullopt},
          {std::nullopt, std::nullopt}}) {
        HostEndpointRecord fields = baseFields();
        fields.bonjourHostName = given;
        EXPECT_EQ(HostEndpointRecord::make(fields).bonjourHostName, stored);
    }
}

TEST(HostEndpointRecordTest, DerivedAddressListsTrimAndDropRepeats) {
    HostEndpointRecord fields = baseFields();
    fields.lanIPv4 = "10.0.0.1";
    fields.additionalLANIPv4s = Strings{"", "10.0.0.1", "10.0.0.2", "10.0.0.2"};
    EXPECT_EQ(HostEndpointRecord::make(fields).allLANIPv4s(), (Strings{"10.0.0.1", "10.0.0.2"}));

    // Decoded records are not cleaned, so the derived lists do the work.
    HostEndpointRecord raw = baseFields();
    raw.lanIPv4 = " 192.168.1.5 ";
    raw.additionalLANIPv4s = Strings{"192.168.1.5", "\t", "10.0.0.9\n"};
    EXPECT_EQ(raw.allLANIPv4s(), (Strings{"192.168.1.5", "10.0.0.9"}));

    raw.publicIPv6 = "FE80::1";
    raw.additionalIPv6s = Strings{"  fe80::1  ", "2001:DB8::1", "2001:db8::1"};
    EXPECT_EQ(raw.allPublicIPv6s(), (Strings{"FE80::1", "2001:DB8::1"}));

    EXPECT_TRUE(baseFields().allLANIPv4s().empty());
    EXPECT_TRUE(baseFields().allPublicIPv6s().empty());
}

TEST(HostEndpointRecordTest, PunchPortAndWindowsHost) {
    HostEndpointRecord record = baseFields();
    EXPECT_EQ(record.effectivePunchPort(), 9472);
    record.punchPort = 0;
    EXPECT_EQ(record.effectivePunchPort(), 9472);
    record.punchPort = 40000;
    EXPECT_EQ(record.effectivePunchPort(), 40000);

    EXPECT_FALSE(record.isWindowsHost());
    for (auto [os, windows] : {std::pair{"Windows 11", true}, std::pair{"WIN10", true}, std::pair{"macOS 15.1", false},
                               std::pair{"Darwin win", false}}) {
        record.hostOS = os;
        EXPECT_EQ(record.isWindowsHost(), windows) << os;
    }
    EXPECT_EQ(record.id(), record.hostID);
}

TEST(HostEndpointRecordTest, JsonLeavesAbsentFieldsOutAndRequiresTheRest) {
    HostEndpointRecord fields = baseFields();
    fields.lanIPv4 = "10.0.0.1";
    fields.additionalIPv6s = Strings{"fe80::1"};
    fields.publicIPv6 = "fe80::1";
    const HostEndpointRecord record = HostEndpointRecord::make(fields);

    Json written = encodeHostEndpointRecord(record, 0);
    EXPECT_FALSE(written.contains("additionalIPv6s"));
    EXPECT_FALSE(written.contains("hostOS"));
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(written["updatedAt"], Json(1'700'000'000.0));
    EXPECT_EQ(json::encode(record)["updatedAt"], Json(1'700'000'000.0 - json::referenceDateOffsetSeconds));
    EXPECT_EQ(decodeHostEndpointRecord(written, 0), record);
    EXPECT_EQ(json::decode<HostEndpointRecord>(json::encode(record)), record);

    Json withNulls = written;
    withNulls["hostOS"] = nullptr;
    withNulls["punchPort"] = nullptr;
    withNulls["somethingNew"] = "ignored";
    EXPECT_EQ(decodeHostEndpointRecord(withNulls, 0), record);

    struct Case {
        const char* key;
        Json value;  // discarded: remove the key
    };
    const Case bad[] = {
        {"updatedAt", Json(Json::value_t::discarded)},
        {"updatedAt", Json("2023-11-14")},
        {"hostID", Json(Json::value_t::discarded)},
        {"secretKeyBase64", Json(nullptr)},
        {"controlPort", Json(70000)},
        {"mediaPort", Json(-1)},
        {"punchPort", Json(65536)},
        {"additionalLANIPv4s", Json::array({"10.0.0.2", 7})},
        {"additionalLANIPv4s", Json("10.0.0.2")},
    };
    for (const auto& c : bad) {
        Json input = written;
        if (c.value.is_discarded()) {
            input.erase(c.key);
        } else {
            input[c.key] = c.value;
        }
        EXPECT_FALSE(decodeHostEndpointRecord(input, 0)) << c.key << " = " << c.value.dump();
    }
}

TEST(HostEndpointRecordTest, DecodingStoresValuesUncleaned) {
    Json input = encodeHostEndpointRecord(baseFields(), 0);
    input["lanIPv4"] = "10.0.0.1";
    input["additionalLANIPv4s"] = Json::array({"10.0.0.1", ""});
    input["bonjourHostName"] = "  ";
    auto decoded = decodeHostEndpointRecord(input, 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->additionalLANIPv4s, (Strings{"10.0.0.1", ""}));
    EXPECT_EQ(decoded->bonjourHostName, "  ");
}

}  // namespace
}  // namespace orvane
