// The sealed beacon file against an independent implementation, and the
// texts that must not open.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/common/Base64.h"
#include "core/endpoints/EncryptedBeaconSync.h"
#include "support/PythonBeacon.h"

namespace orvane {
namespace encrypted_beacon_file_test {
namespace {

const std::string secret = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=";

OrvaneBeaconPayload payload() {
    return {.hostID = "6F1C2A9E-1111-4D2B-8C3E-7A5B9C0D1E2F",
            .hostName = "Studio",
            .publicIPv6 = "2001:db8::1",
            .additionalIPv6s = {"2001:db8::2"},
            .tailscaleIPv4 = "100.101.1.1",
            .controlPort = 9470,
            .mediaPort = 9471,
            .updatedAtEpoch = 1'790'000'000};
}

TEST(EncryptedBeaconFileTest, EachSideOpensTheOthersFile) {
    const auto sealed = EncryptedBeaconSync::encrypt(payload(), secret);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->starts_with("v1:"));
    EXPECT_TRUE(sealed->ends_with("=\n") || sealed->ends_with("\n"));
    const auto opened = nlohmann::json::parse(testing::pythonOpenBeacon(secret, *sealed), nullptr, false);
    ASSERT_TRUE(opened.is_object()) << testing::pythonOpenBeacon(secret, *sealed);
    EXPECT_EQ(opened["hostID"], payload().hostID);
    EXPECT_EQ(opened["controlPort"], 9470);
    EXPECT_EQ(opened["additionalIPv6s"], nlohmann::json::array({"2001:db8::2"}));

    const std::string json =
        R"({"hostID":"H","hostName":"N","additionalIPv6s":[],"controlPort":1,"mediaPort":2,"updatedAtEpoch":3,"extra":true})";
    const auto fromPython = EncryptedBeaconSync::decrypt(testing::pythonSealBeacon(secret, json), secret);
    ASSERT_TRUE(fromPython);
    EXPECT_EQ(*fromPython, (OrvaneBeaconPayload{
                               .hostID = "H", .hostName = "N", .controlPort = 1, .mediaPort = 2, .updatedAtEpoch = 3}));
}

TEST(EncryptedBeaconFileTest, SealsAfreshEachTimeAndLeavesAbsentAddressesOut) {
    OrvaneBeaconPayload bare = payload();
    bare.publicIPv6.reset();
    bare.tailscaleIPv4.reset();
    bare.additionalIPv6s.clear();
    const auto first = EncryptedBeaconSync::encrypt(bare, secret);
    const auto second = EncryptedBeaconSync::encrypt(bare, secret);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(EncryptedBeaconSync::decrypt(*first, secret), bare);
    EXPECT_EQ(EncryptedBeaconSync::decrypt(*second, secret), bare);
    const auto json = nlohmann::json::parse(testing::pythonOpenBeacon(secret, *first));
    EXPECT_FALSE(json.contains("publicIPv6"));
    EXPECT_FALSE(json.contains("tailscaleIPv4"));
    EXPECT_EQ(json["additionalIPv6s"], nlohmann::json::array());
}

// The file's text as another writer could have made it.
std::string fileOf(const Bytes& box) { return "v1:" + base64Encode(box) + "\n"; }

TEST(EncryptedBeaconFileTest, OpensOnlyWellFormedFilesOfThisSecret) {
    const std::string file = *EncryptedBeaconSync::encrypt(payload(), secret);
    const std::string body = file.substr(3, file.size() - 4);
    Bytes box = *base64Decode(body);
    Bytes flipped = box;
    flipped[20] ^= 0x01;
    const auto sealedJson = [](const std::string& json) { return testing::pythonSealBeacon(secret, json); };
    const std::string portJson =
        R"({"hostID":"H","hostName":"N","additionalIPv6s":[],"controlPort":70000,"mediaPort":2,"updatedAtEpoch":3})";
    const std::string noListJson = R"({"hostID":"H","hostName":"N","controlPort":1,"mediaPort":2,"updatedAtEpoch":3})";

    struct Case {
        std::string name;
        std::string text;
        std::string secret;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"as written", file, secret, true},
        {"surrounded by blanks and line breaks", " \r\n\t" + file + "\r\n\n ", secret, true},
        {"upper-case prefix", "V1:" + body + "\n", secret, false},
        {"no prefix", body + "\n", secret, false},
        {"line break inside the base64", "v1:" + body.substr(0, 10) + "\n" + body.substr(10) + "\n", secret, false},
        {"another secret", file, "c2Vjb25kIHNlY3JldCBmb3IgdGhlIGJlYWNvbiB0ZXN0", false},
        {"a flipped bit", fileOf(flipped), secret, false},
        {"a box of exactly 28 bytes", fileOf(Bytes(box.begin(), box.begin() + 28)), secret, false},
        {"controlPort 70000", sealedJson(portJson), secret, false},
        {"no additionalIPv6s", sealedJson(noListJson), secret, false},
        {"empty", "", secret, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(EncryptedBeaconSync::decrypt(each.text, each.secret).has_value(), each.opens);
    }
}

TEST(EncryptedBeaconFileTest, TheChangeSignatureFollowsTheAddressesPortsAndSecretOnly) {
    const HostEndpointRecord base{.hostID = "H",
                                  .hostName = "Studio",
                                  .secretKeyBase64 = secret,
                                  .lanIPv4 = "192.168.1.10",
                                  .publicIPv6 = "2001:db8::1",
                                  .additionalIPv6s = std::vector<std::string>{"2001:db8::2", "2001:db8::3"},
                                  .tailscaleIPv4 = "100.101.1.1",
                                  .controlPort = 9470,
                                  .mediaPort = 9471};
    const std::string signature = EncryptedBeaconSync::changeSignature(base);
    EXPECT_TRUE(signature.starts_with("H|2001:db8::1|2001:db8::2,2001:db8::3|100.101.1.1|9470|9471|")) << signature;
    EXPECT_EQ(signature.size(),
              std::string("H|2001:db8::1|2001:db8::2,2001:db8::3|100.101.1.1|9470|9471|").size() + 64);
    EXPECT_EQ(signature.find(secret), std::string::npos);

    auto renamed = base;
    renamed.hostName = "Other";
    renamed.lanIPv4 = "10.0.0.2";
    renamed.updatedAt += std::chrono::hours(1);
    EXPECT_EQ(EncryptedBeaconSync::changeSignature(renamed), signature);
    auto rekeyed = base;
    rekeyed.secretKeyBase64 = "c2Vjb25kIHNlY3JldCBmb3IgdGhlIGJlYWNvbiB0ZXN0";
    EXPECT_NE(EncryptedBeaconSync::changeSignature(rekeyed), signature);
}

}  // namespace
}  // namespace encrypted_beacon_file_test
}  // namespace orvane
