// Pairing on its own: its PIN, what a pair request answers and what it hands
// its neighbours, with numbered PINs and recording neighbours instead of the
// server.

#include "core/bridge/KorvellBridgePairing.h"

#include <gtest/gtest.h>

#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "core/crypto/P256.h"

namespace orvane {
namespace korvell_bridge_pairing_state_test {
namespace {

using namespace std::chrono_literals;
using Json = json::Json;
using WallTime = KorvellBridgePairing::WallTime;

class KorvellBridgePairingStateTest : public ::testing::Test {
  protected:
    struct Answer {
        int status = 0;
        Json body;
    };
    Answer pairWith(const std::string& code, const Json& extra = Json::object()) {
        Json body{{"code", code}, {"device_id", "new-phone"}, {"client_pub", clientPub}};
        body.update(extra);
        const auto response = pairing.handlePairRequest(toBytes(body.dump()), KorvellBridgeTrack::dev, now);
        return {response.statusCode, Json::parse(toString(response.body), nullptr, false)};
    }
    std::string pin() const { return pairing.currentPin().pin; }

    const WallTime start = WallTime{} + 1'767'225'600s;
    WallTime now = start;
    int pinsMade = 0;
    int rejected = 0;
    int pinChanges = 0;
    std::vector<std::pair<KorvellBridgePairing::NewDevice, KorvellBridgeTrack>> registered;
    KorvellBridgePairing pairing{20,
                                 [this] { return std::to_string(100000 + ++pinsMade); },
                                 {.registerDevice =
                                      [this](KorvellBridgePairing::NewDevice device, KorvellBridgeTrack track) {
                                          registered.emplace_back(std::move(device), track);
                                          return KorvellBridgePairing::HostFacts{
                                              .udpPort = 4242,
                                              .context = {.hostName = "Studio", .isWindowsHost = true}};
                                      },
                                  .countRejected = [this] { ++rejected; },
                                  .pinChanged = [this] { ++pinChanges; }}};
    P256::PrivateKey clientKey = P256::PrivateKey::generate();
    std::string clientPub = base64Encode(clientKey.publicKey().x963());
};

TEST_F(KorvellBridgePairingStateTest, TheWindowOpensOnlyWhenItHasNoLivePin) {
    EXPECT_EQ(pairing.currentPin(), (KorvellBridgePairing::Pin{.expiresAt = KorvellBridgeStatus::distantPast}));
    pairing.openIfExpired(start);
    EXPECT_EQ(pairing.currentPin(), (KorvellBridgePairing::Pin{.pin = "100001", .expiresAt = start + 300s}));
    pairing.openIfExpired(start + 299s);
    EXPECT_EQ(pin(), "100001") << "a live PIN stays";
    pairing.openIfExpired(start + 300s);
    EXPECT_EQ(pairing.currentPin(), (KorvellBridgePairing::Pin{.pin = "100002", .expiresAt = start + 600s}));
    EXPECT_EQ(pairing.makeOwnerPin(start + 301s), "100003") << "the owner's PIN replaces a live one";
    EXPECT_EQ(pinChanges, 0) << "the owner publishes its own changes";
}

TEST_F(KorvellBridgePairingStateTest, ARightCodeHandsTheNewDeviceOverAndAnswersWithItsSealedSecret) {
    pairing.openIfExpired(start);
    now = start + 10s;
    const Answer answer = pairWith("100001", {{"device_name", " Pocket "}});
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
    EXPECT_EQ(answer.body["udp_port"], 4242);
    EXPECT_EQ(answer.body["platform"], "windows");
    EXPECT_EQ(answer.body["device_id"], "new-phone");

    ASSERT_EQ(registered.size(), 1u);
    const auto& [device, track] = registered.front();
    EXPECT_EQ(track, KorvellBridgeTrack::dev);
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    EXPECT_EQ(device.record, (KorvellBridgePairedDevice{.deviceID = "new-phone",
                                                        .deviceName = "Pocket",
                                                        .secretBase64 = device.record.secretBase64,
                                                        .boundAt = seconds,
                                                        .lastSeen = seconds}));
    // The companion opens the same secret the device was registered with.
    const auto secret = KorvellBridgeCrypto::openSealedPairingSecret(
        {.serverPubBase64 = answer.body["server_pub"], .sealedSecretBase64 = answer.body["sealed_secret"]}, clientKey,
        "new-phone", "100001");
    ASSERT_TRUE(secret);
    EXPECT_EQ(*secret, device.record.secretBase64);
    EXPECT_EQ(KorvellBridgeCrypto::deriveUDPSessionKey(*secret), device.udpKey);

    EXPECT_EQ(pairing.currentPin(), (KorvellBridgePairing::Pin{.pin = "100002", .expiresAt = now + 300s}));
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(pinChanges, 0) << "registering the device publishes";
}

TEST_F(KorvellBridgePairingStateTest, RefusalsAreCountedAndNeverRegister) {
    pairing.openIfExpired(start);
    // Wrong codes: each counted, the fifth changes the PIN.
    for (int wrong = 1; wrong <= 5; ++wrong) EXPECT_EQ(pairWith("000000").status, 403);
    EXPECT_EQ(rejected, 5);
    EXPECT_EQ(pinChanges, 1);
    EXPECT_EQ(pin(), "100002");

    // A bad client key is refused before the code is looked at.
    clientPub = "BAAA";
    EXPECT_EQ(pairWith("100002").body["error"], "missing or invalid client_pub");
    EXPECT_EQ(rejected, 6);
    clientPub = base64Encode(clientKey.publicKey().x963());

    // Bodies that name no device are not counted; an expired code is not either.
    EXPECT_EQ(pairing.handlePairRequest(toBytes(std::string("[1]")), KorvellBridgeTrack::release, now).statusCode, 400);
    EXPECT_EQ(pairWith("100002", {{"device_id", " "}}).body["error"], "missing device_id");
    now = start + 301s;
    EXPECT_EQ(pairWith("100002").body, (Json{{"ok", false}, {"error", "code expired"}}));
    EXPECT_EQ(rejected, 6);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(pin(), "100002") << "nothing but wrong codes changes the PIN";
}

}  // namespace
}  // namespace korvell_bridge_pairing_state_test
}  // namespace orvane
