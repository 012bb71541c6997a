#include "core/control/PairingLink.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/control/HostEndpointRecord.h"

namespace orvane {
namespace {

using Strings = std::vector<std::string>;

// A reader written apart from the code under test: base64url without padding by hand,
// then a plain JSON parse.
std::string independentBase64UrlDecode(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto index = alphabet.find(c);
        if (index == std::string::npos) ADD_FAILURE() << "not base64url without padding: " << c;
        buffer = (buffer << 6) | static_cast<uint32_t>(index & 63);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

HostEndpointRecord sampleRecord() {
    return HostEndpointRecord::make({
        .hostID = "6F1C2A9E-3B4D-4C5E-8F70-112233445566",
        .hostName = "书房的 MacBook Pro",
        .hostOS = "macOS 15.2",
        .secretKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
        .lanIPv4 = "192.168.1.20",
        .additionalLANIPv4s = Strings{"10.8.0.3"},
        .publicIPv6 = "2001:db8::20",
        .additionalIPv6s = Strings{"2001:db8::21"},
        .tailscaleIPv4 = "100.101.102.103",
        .bonjourHostName = "studio.local",
        .controlPort = 9470,
        .mediaPort = 9471,
        .punchPort = 9472,
        .signalServerURL = "https://signal.example:8470/v1?x=1&y=2",
        .relayEndpoint = "relay.example:9478",
        .updatedAt = json::dateFromSecondsSince1970(1'734'000'000.5),
    });
}

TEST(PairingLinkTest, OurLinkReadsWithAnIndependentDecoder) {
    const HostEndpointRecord record = sampleRecord();
    const std::string link = record.toPairingURI();
    ASSERT_TRUE(link.starts_with("orvane://pair?d=")) << link;
    const std::string payload = link.substr(std::string_view("orvane://pair?d=").size());
    EXPECT_EQ(payload.find_first_of("+/="), std::string::npos);

    const auto parsed = nlohmann::json::parse(independentBase64UrlDecode(payload));
    EXPECT_EQ(parsed.at("hostID"), record.hostID);
    EXPECT_EQ(parsed.at("hostName"), "书房的 MacBook Pro");
    EXPECT_EQ(parsed.at("secretKeyBase64"), record.secretKeyBase64);
    EXPECT_EQ(parsed.at("additionalLANIPv4s"), nlohmann::json::array({"10.8.0.3"}));
    EXPECT_EQ(parsed.at("controlPort"), 9470);
    EXPECT_EQ(parsed.at("punchPort"), 9472);
    EXPECT_EQ(parsed.at("signalServerURL"), "https://signal.example:8470/v1?x=1&y=2");
    EXPECT_DOUBLE_EQ(parsed.at("updatedAt").get<double>(), 1'734'000'000.5);  // seconds since 1970
    EXPECT_EQ(parsed.size(), 16u);

    EXPECT_EQ(HostEndpointRecord::fromPairingURI(link), record);
}

TEST(PairingLinkTest, MinimalRecordRoundTripsWithoutNulls) {
    const HostEndpointRecord record = HostEndpointRecord::make(
        {.hostID = "h", .hostName = "n", .secretKeyBase64 = "s", .controlPort = 1, .mediaPort = 2});
    const std::string link = record.toPairingURI();
    const auto parsed = nlohmann::json::parse(independentBase64UrlDecode(link.substr(16)));
    EXPECT_EQ(parsed.size(), 6u) << parsed.dump();
    EXPECT_EQ(HostEndpointRecord::fromPairingURI(link), record);
}

// Written by another encoder: spaced, keys reordered, slashes escaped, a null optional,
// an unknown key, and a payload of length 4n+2 that needs "==" before decoding.
constexpr std::string_view foreignLink =
    "orvane://pair?d="
    "eyAibWVkaWFQb3J0IiA6IDk0NzEsICJ1cGRhdGVkQXQiIDogMTcwMDAwMDAwMC4yNSwgImhvc3ROYW1lIiA6ICLlrqLljoUgTWFj"
    "IG1pbmkgfj8-IiwgImNvbnRyb2xQb3J0IiA6IDk0NzAsCiAic2VjcmV0S2V5QmFzZTY0IiA6ICJBQUVDQXdRRkJnY0lDUW9MREEw"
    "T0R4QVJFaE1VRlJZWEdCa2FHeHdkSGg4PSIsICJob3N0SUQiIDogIjBFMkI3QzUxLUFCMTItNEYzRS05QTc3LTVENDFBMkIzQzRE"
    "NSIsICJsYW5JUHY0IiA6ICIxOTIuMTY4LjEuMjAiLCAiYWRkaXRpb25hbExBTklQdjRzIiA6IFsgIjEwLjguMC4zIiBdLCAic2ln"
    "bmFsU2VydmVyVVJMIiA6ICJodHRwczpcL1wvc2lnbmFsLmV4YW1wbGU6ODQ3MFwvdjEiLCAicHVuY2hQb3J0IiA6IDk0NzIsICJo"
    "b3N0T1MiIDogbnVsbCwgImZ1dHVyZUZpZWxkIiA6IHsieCI6IFsxLCAyXX0gfQ";

TEST(PairingLinkTest, ReadsALinkMadeElsewhere) {
    auto record = HostEndpointRecord::fromPairingURI(foreignLink);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->hostID, "0E2B7C51-AB12-4F3E-9A77-5D41A2B3C4D5");
    EXPECT_EQ(record->hostName, "客厅 Mac mini ~?>");
    EXPECT_EQ(record->secretKeyBase64, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    EXPECT_FALSE(record->hostOS);
    EXPECT_EQ(record->lanIPv4, "192.168.1.20");
    EXPECT_EQ(record->additionalLANIPv4s, Strings{"10.8.0.3"});
    EXPECT_EQ(record->signalServerURL, "https://signal.example:8470/v1");
    EXPECT_EQ(record->controlPort, 9470);
    EXPECT_EQ(record->mediaPort, 9471);
    EXPECT_EQ(record->punchPort, 9472);
    EXPECT_FALSE(record->publicIPv6);
    EXPECT_EQ(record->updatedAt, json::dateFromSecondsSince1970(1'700'000'000.25));
}

TEST(PairingLinkTest, WhichLinksAreAccepted) {
    const std::string payload(foreignLink.substr(16));  // 562 characters, one of them "-"
    const size_t dash = payload.find('-');
    ASSERT_EQ(payload.size() % 4, 2u);
    ASSERT_NE(dash, std::string::npos);
    struct Case {
        const char* what;
        std::string link;
        bool accepted;
    };
    const Case cases[] = {
        {"surrounding blanks are trimmed", " \n\t" + std::string(foreignLink) + "\r\n ", true},
        {"scheme in capitals", "ORVANE://pair?d=" + payload, true},
        {"another host and a path", "orvane://elsewhere/some/path?d=" + payload, true},
        {"no authority at all", "orvane:pair?d=" + payload, true},
        {"other items first, then d", "orvane://pair?v=2&D=x&d=" + payload + "&e", true},
        {"first d wins", "orvane://pair?d=" + payload + "&d=garbage", true},
        {"percent-escaped payload", "orvane://pair?d=" + payload.substr(0, dash) + "%2D" + payload.substr(dash + 1),
         true},
        {"percent-escaped item name", "orvane://pair?%64=" + payload, true},
        {"a fragment after the query", "orvane://pair?d=" + payload + "#top", true},
        {"other scheme", "https://pair?d=" + payload, false},
        {"no scheme", "pair?d=" + payload, false},
        {"no query", "orvane://pair", false},
        {"query only after the fragment", "orvane://pair#?d=" + payload, false},
        {"capital D only", "orvane://pair?D=" + payload, false},
        {"empty d", "orvane://pair?d=&x=" + payload, false},
        {"d without a value", "orvane://pair?d&x=" + payload, false},
        {"first d is garbage", "orvane://pair?d=garbage&d=" + payload, false},
        {"a blank inside", "orvane://pair?d=" + payload.substr(0, 50) + " " + payload.substr(50), false},
        {"a broken percent escape", "orvane://pair?d=" + payload + "%4", false},
        {"a character outside base64", "orvane://pair?d=" + payload.substr(0, 50) + "!" + payload.substr(51), false},
        {"payload of length 4n+1", "orvane://pair?d=" + payload + "AAA", false},
        {"payload that is not JSON", "orvane://pair?d=bm90IGpzb24", false},
        {"JSON without updatedAt", "orvane://pair?d=eyJob3N0SUQiOiJoIn0", false},
        {"empty text", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostEndpointRecord::fromPairingURI(c.link).has_value(), c.accepted) << c.what << ": " << c.link;
    }
}

TEST(PairingLinkTest, PayloadPaddingFollowsTheLength) {
    EXPECT_EQ(PairingLink::decodePayload("QQ"), toBytes("A"));    // 4n+2: two "="
    EXPECT_EQ(PairingLink::decodePayload("QUI"), toBytes("AB"));  // 4n+3: one "="
    EXPECT_EQ(PairingLink::decodePayload("QUJD"), toBytes("ABC"));
    EXPECT_FALSE(PairingLink::decodePayload("QUJDR"));  // 4n+1 never decodes
    EXPECT_EQ(PairingLink::decodePayload("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(PairingLink::decodePayload("+/8="), (Bytes{0xFB, 0xFF}));  // standard form is read too
    EXPECT_EQ(PairingLink::encodePayload(Bytes{0xFB, 0xFF}), "-_8");
}

}  // namespace
}  // namespace orvane
