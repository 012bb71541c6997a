// The host server with real sessions on the loopback and real time, a
// simulated desktop behind them, and the test client speaking to it from the
// host's pairing link.

#include <gtest/gtest.h>

#include <algorithm>

#include "host/session/SessionActivation.h"
#include "tests/e2e/support/LoopbackHost.h"

namespace orvane::e2e {
namespace {

class HandshakeE2ETest : public LoopbackHostTest {};

TEST_F(HandshakeE2ETest, AnIPhoneIsWelcomedWithTheScenesDisplaysAndWindowsThenSealed) {
    auto phone = client(iPhone());
    ASSERT_TRUE(phone.sendHello(nowMs()));
    const auto welcome = phone.receiveCase<ControlMessage::Welcome>(wait);
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(phone.lastFrame().sealed);
    const StreamConfig& config = welcome->negotiatedConfig;
    EXPECT_EQ(config.width, 1178);
    EXPECT_EQ(config.height, 2556);
    EXPECT_EQ(config.scaleFactor, 2.0);
    EXPECT_EQ(config.fps, 120);
    EXPECT_EQ(config.codec, VideoCodecType::hevcMain10);
    EXPECT_EQ(config.audioCodec, AudioCodecType::aacELD);
    EXPECT_EQ(config.targetBitrateKbps, 40000);
    EXPECT_EQ(config.maxBitrateKbps, 80000);
    EXPECT_EQ(config.controlAEADEnabled, std::optional<bool>(true));
    EXPECT_EQ(welcome->displays, host->displays->listOnlineDisplays());
    EXPECT_FALSE(welcome->displays.empty());
    EXPECT_FALSE(welcome->windows.empty()) << "the default scene has app windows";
    EXPECT_EQ(welcome->udpPort, host->server->mediaPort());

    // The next frame is sealed, sequence 1 and epoch 1.
    ASSERT_TRUE(phone.receive(wait));
    EXPECT_TRUE(phone.lastFrame().sealed);
    EXPECT_EQ(phone.lastFrame().sequence, 1u);
    EXPECT_EQ(phone.lastFrame().epoch, 1);

    ASSERT_TRUE(phone.send(ControlMessage::RequestDisplayList{}));
    const auto list = phone.receiveCase<ControlMessage::DisplayList>(wait);
    ASSERT_TRUE(list);
    EXPECT_TRUE(phone.lastFrame().sealed);
    EXPECT_EQ(list->displays, welcome->displays);
}

TEST_F(HandshakeE2ETest, OnAnUntrustedSceneTheWarningComesAfterTheWelcomeAndBeforeTheCatalog) {
    host->desktop.model->setAccessibilityTrusted(false);
    auto phone = client(iPhone(false, 1));
    ASSERT_TRUE(phone.sendHello(nowMs()));
    std::vector<std::string> cases;
    std::optional<ControlMessage::StreamStatusError> warning;
    while (std::ranges::find(cases, "appCatalog") == cases.end()) {
        auto message = phone.receive(wait);
        ASSERT_TRUE(message) << "after " << cases.size() << " messages";
        EXPECT_FALSE(phone.lastFrame().sealed) << "a client without sealed control stays plain";
        cases.emplace_back(message->caseName());
        if (auto* error = message->get<ControlMessage::StreamStatusError>()) warning = *error;
    }
    ASSERT_EQ(cases.front(), "welcome");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->message, SessionActivation::accessibilityWarning);
    EXPECT_LT(std::ranges::find(cases, "streamStatusError"), std::ranges::find(cases, "appCatalog"));
}

TEST_F(HandshakeE2ETest, OverSingleUDPAPlainHelloGetsAPlainWelcomeThenASealedDisplayList) {
    const uint16_t port = startPunchDoor();
    ASSERT_NE(port, 0);
    auto made = TestClient::fromPairingLink(host->pairingLink(), iPhone());
    ASSERT_TRUE(made);
    auto phone = std::move(*made);
    ASSERT_TRUE(phone.connectSingleUDP(port, host->runtime));
    ASSERT_TRUE(phone.sendHello(nowMs()));
    const auto welcome = phone.receiveCase<ControlMessage::Welcome>(wait);
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(phone.lastFrame().sealed);
    EXPECT_FALSE(welcome->negotiatedConfig.controlAEADEnabled) << "sealed control is the TCP path's";
    EXPECT_FALSE(welcome->displays.empty());

    ASSERT_TRUE(phone.send(ControlMessage::RequestDisplayList{}));
    const auto list = phone.receiveCase<ControlMessage::DisplayList>(wait);
    ASSERT_TRUE(list);
    EXPECT_TRUE(phone.lastFrame().sealed);
    EXPECT_EQ(list->displays, welcome->displays);
}

TEST_F(HandshakeE2ETest, ANonceReplayedOnASecondConnectionIsRejectedAndClosed) {
    const Bytes nonce(16, 0x2a);
    auto first = client(iPhone(false, 1));
    ASSERT_TRUE(first.sendHello(nowMs(), nonce));
    ASSERT_TRUE(first.receiveCase<ControlMessage::Welcome>(wait));

    auto second = client(iPhone(false, 1));
    ASSERT_TRUE(second.sendHello(nowMs(), nonce));
    const auto rejected = second.receiveCase<ControlMessage::AuthRejected>(wait);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reason, "握手随机值已过期或重复，请重新连接。");
    // Closed after the reason; the 150 ms are held on virtual time, where a
    // loaded machine cannot stretch how late this thread reads the reason.
    EXPECT_TRUE(second.waitClosed(wait));
}

TEST_F(HandshakeE2ETest, AWrongProofIsRejectedWithItsText) {
    auto phone = client(iPhone());
    auto hello = phone.makeHello(nowMs());
    hello.authHMAC[0] ^= 1;
    ASSERT_TRUE(phone.send(hello));
    const auto rejected = phone.receiveCase<ControlMessage::AuthRejected>(wait);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->reason, "配对密钥验证失败，请重新扫描 Mac 二维码。");
    EXPECT_TRUE(phone.waitClosed(wait));
}

}  // namespace
}  // namespace orvane::e2e
