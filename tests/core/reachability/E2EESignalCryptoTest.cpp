#include "core/common/JsonCodingDetail.h"
#include "core/reachability/E2EESignalCrypto.h"

#include <gtest/gtest.h>

#include "core/common/Base64.h"
#include "core/reachability/RendezvousSettings.h"
#include "support/SignalReference.h"

namespace orvane {
namespace e2ee_signal_crypto_test {
namespace {

using namespace E2EESignalCrypto;

constexpr std::string_view secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
constexpr std::string_view defaultURL = "http://203.0.113.7:8470";

SignalEnvelope request() {
    return {.type = "punchRequest",
            .sessionNonce = "AAECAwQFBgcICQoLDA0ODw==",
            .senderID = "CLIENT-1",
            .natType = "cone",
            .publicIPv4 = "198.51.100.4",
            .publicPort = 40000,
            .portStride = -3,
            .localIPv4s = std::vector<std::string>{"192.168.1.30", "10.0.0.2"},
            .localPort = 50000,
            .relayEndpoint = std::nullopt,
            .timestampMs = 1'800'000'000'123};
}

TEST(E2EESignalCryptoTest, SealsFreshTextsInTheUrlAlphabetThatOpenToTheEnvelope) {
    const auto first = seal(request(), secret);
    const auto second = seal(request(), secret);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const auto json = json::encodeText(request());
    ASSERT_TRUE(json);
    EXPECT_EQ(first->size(), (28 + json->size()) * 4 / 3 + ((28 + json->size()) % 3 ? 1 : 0));
    EXPECT_EQ(first->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(open(*first, secret), request());
    EXPECT_EQ(open(*second, secret), request());
}

TEST(E2EESignalCryptoTest, OpensPaddedStandardAndLineEndedTextAndRefusesDamage) {
    const auto sealed = seal(request(), secret);
    ASSERT_TRUE(sealed);
    std::string standard = *sealed;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (standard.size() % 4) standard += '=';
    EXPECT_EQ(open(standard, secret), request());
    EXPECT_EQ(open(*sealed + "\r\n", secret), request());

    std::string damaged = *sealed;
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
    const std::string exactlyMinimum = base64Encode(Bytes(28, 7), Base64Alphabet::url, false);
    struct Case {
        const char* name;
        std::string text;
        std::string secret;
    };
    const Case refused[] = {
        {"damaged", damaged, std::string(secret)},
        {"remainder one", sealed->substr(0, sealed->size() - (sealed->size() % 4) - 3), std::string(secret)},
        {"28 bytes", exactlyMinimum, std::string(secret)},
        {"another secret", *sealed, "b3RoZXItc2VjcmV0LXBhaXJpbmcta2V5LTMyISE="},
        {"secret differing in blanks", *sealed, std::string(secret) + " "},
        {"not base64", "%%%%", std::string(secret)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(c.text, c.secret), std::nullopt);
    }
}

TEST(E2EESignalCryptoTest, DecodesMissingOptionalsAndRequiresTheRest) {
    auto withoutOptionals =
        json::parseJsonText(R"({"type":"punchOffer","sessionNonce":"n","senderID":"s","natType":"cone","publicPort":1,)"
                            R"("portStride":0,"localPort":2,"timestampMs":5,"extra":true})");
    ASSERT_TRUE(withoutOptionals);
    const auto decoded = json::decode<SignalEnvelope>(*withoutOptionals);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->publicIPv4 || decoded->localIPv4s || decoded->relayEndpoint);
    withoutOptionals->erase("timestampMs");
    EXPECT_FALSE(json::decode<SignalEnvelope>(*withoutOptionals));
}

TEST(E2EESignalCryptoTest, TopicIsStableAndDependsOnBothInputs) {
    const auto topic = deriveTopic(secret, "HOST-A");
    EXPECT_EQ(topic.size(), 28u);
    EXPECT_EQ(topic.substr(0, 4), "ov1-");
    EXPECT_EQ(topic.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    EXPECT_EQ(deriveTopic(secret, "HOST-A"), topic);
    EXPECT_NE(deriveTopic(secret, "HOST-B"), topic);
    EXPECT_NE(deriveTopic(std::string(secret) + "x", "HOST-A"), topic);
}

TEST(E2EESignalCryptoTest, ResolvesTheSignalBaseURL) {
    const std::map<std::string, std::string> none;
    const std::map<std::string, std::string> environment = {{"ORVANE_SIGNAL_URL", " https://env.example/ \n"}};
    struct Case {
        const char* name;
        std::optional<std::string> override;
        const std::map<std::string, std::string>& environment;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, none, std::string(defaultURL)},
        {"blanks", std::string("   "), none, std::string(defaultURL)},
        {"bare host and port", std::string("signal.example:8443"), none, "https://signal.example:8443"},
        {"http elsewhere", std::string("http://signal.example/"), none, "https://signal.example"},
        {"other scheme", std::string("ftp://signal.example"), none, std::string(defaultURL)},
        {"no host", std::string("https://"), none, std::string(defaultURL)},
        {"own server keeps http", std::string("http://203.0.113.7:8470/"), none, "http://203.0.113.7:8470"},
        {"path prefix kept", std::string("https://signal.example/ntfy/"), none, "https://signal.example/ntfy"},
        {"query refused", std::string("https://signal.example/?a=1"), none, std::string(defaultURL)},
        {"empty override uses environment", std::string(""), environment, "https://env.example"},
        {"override wins", std::string("https://mine.example"), environment, "https://mine.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedSignalBaseURL(c.override, c.environment, defaultURL), c.expected);
    }
    EXPECT_EQ(resolvedSignalBaseURL(std::nullopt, none, ""), "");
}

TEST(E2EESignalCryptoTest, AgreesWithTheIndependentClient) {
    const auto ours = seal(request(), secret);
    ASSERT_TRUE(ours);
    const auto requestJson = json::encode(request());
    const auto answers = testing::runSignalReference(nlohmann::json::array({
        {{"op", "seal"}, {"secret", secret}, {"envelope", requestJson}},
        {{"op", "open"}, {"secret", secret}, {"text", *ours}},
        {{"op", "open"}, {"secret", "b3RoZXI="}, {"text", *ours}},
        {{"op", "topic"}, {"secret", secret}, {"hostID", "HOST-A"}},
    }));
    if (!answers) GTEST_SKIP() << "python3 with the cryptography module is not available";
    ASSERT_EQ(answers->size(), 4u);
    EXPECT_EQ(open((*answers)[0]["text"].get<std::string>(), secret), request());
    EXPECT_EQ(json::decode<SignalEnvelope>((*answers)[1]["envelope"]), request());
    EXPECT_TRUE((*answers)[2]["envelope"].is_null());
    EXPECT_EQ((*answers)[3]["topic"], deriveTopic(secret, "HOST-A"));
}

}  // namespace
}  // namespace e2ee_signal_crypto_test
}  // namespace orvane

namespace orvane {
namespace e2ee_signal_crypto_test {
namespace {

TEST(RendezvousSettingsTest, DerivesEveryServiceFromOneHostAndStaysOffWhenUnset) {
    const auto settings = RendezvousSettings::forRendezvousHost(" 203.0.113.7 ", {{"stun.example", 3478}});
    EXPECT_EQ(settings.signalBaseURL, "http://203.0.113.7:8470");
    EXPECT_EQ(settings.relayEndpoint, "203.0.113.7:9478");
    const std::vector<STUNServer> servers = {{"203.0.113.7", 3478}, {"203.0.113.7", 3479}, {"stun.example", 3478}};
    EXPECT_EQ(settings.stunServers, servers);

    const auto off = RendezvousSettings::forRendezvousHost(std::nullopt);
    EXPECT_EQ(off.signalBaseURL, "");
    EXPECT_EQ(off.relayEndpoint, std::nullopt);
    EXPECT_TRUE(off.stunServers.empty());
}

TEST(RendezvousSettingsTest, ReadsUpToFourPublicSTUNServersFromTheSetting) {
    struct Case {
        std::optional<std::string> setting;
        std::vector<STUNServer> expected;
    };
    for (const auto& c : {
             Case{std::nullopt, {}},
             Case{"", {}},
             Case{" stun.example ", {{"stun.example", 3478}}},
             Case{"a.example, b.example:19302,,198.51.100.4:3479",
                  {{"a.example", 3478}, {"b.example", 19302}, {"198.51.100.4", 3479}}},
             Case{"bad:0, bad:65536, bad:x, :3478, good", {{"good", 3478}}},
             Case{"s1,s2,s3,s4,s5", {{"s1", 3478}, {"s2", 3478}, {"s3", 3478}, {"s4", 3478}}},
         }) {
        SCOPED_TRACE(c.setting.value_or("<unset>"));
        EXPECT_EQ(RendezvousSettings::publicSTUNServers(c.setting), c.expected);
    }
}

}  // namespace
}  // namespace e2ee_signal_crypto_test
}  // namespace orvane
