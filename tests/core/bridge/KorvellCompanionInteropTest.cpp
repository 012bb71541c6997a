// Our bridge against the reference companion, an independent Python reading
// of the same wire format: frames both ways, the pairing seal both ways, and
// request signatures and server proofs both ways.

#include <gtest/gtest.h>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellFrameHeader.h"
#include "core/bridge/KorvellRealtimePacket.h"
#include "core/bridge/KorvellReplayWindow.h"
#include "core/common/Base64.h"
#include "core/common/JsonCodingDetail.h"
#include "tests/core/bridge/support/CompanionPacketJson.h"
#include "tests/core/bridge/support/ReferenceCompanion.h"
#include "tests/core/bridge/support/WirePrinting.h"
#include "tests/core/crypto/support/Hex.h"

namespace orvane {
namespace {

using json::Json;
using Crypto = KorvellBridgeCrypto;
using Packet = KorvellRealtimePacket;
namespace k = KorvellBridgeConstants;

Json toJson(const Packet& packet) { return testing::companionPacketJson(packet); }

class KorvellCompanionInteropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = testing::ReferenceCompanion::start();
        if (!started) GTEST_SKIP() << started.error();
        companion_ = std::move(*started);
    }

    Json ask(const Json& request) { return companion_->request(request); }

    // A frame the companion seals with the key and hash it derives itself.
    Bytes companionFrame(const Packet& packet, uint64_t seq, std::string_view salt = "QXC2") {
        const Json answer = ask({{"op", "sealFrame"},
                                 {"secret", secret},
                                 {"deviceID", deviceID},
                                 {"seq", seq},
                                 {"salt", salt},
                                 {"packet", toJson(packet)}});
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return testing::fromHex(answer.value("frame", ""));
    }

    // What the companion makes of one of our frames.
    Json companionOpens(ByteView frame, std::string_view salt = "QXS2", std::string_view withSecret = {}) {
        return ask({{"op", "openFrame"},
                    {"secret", withSecret.empty() ? secret : std::string(withSecret)},
                    {"salt", salt},
                    {"frame", toHex(frame)}});
    }

    // Our receive path: parse, replay test, open, decode, then mark.
    std::expected<Packet, KorvellWireError> receive(ByteView datagram, KorvellReplayWindow& window,
                                                    const KorvellRealtimeKey& key) {
        const auto header = KorvellFrameHeader::parse(datagram);
        if (!header) return std::unexpected(header.error());
        if (!window.canAccept(header->seq)) return std::unexpected(KorvellWireError::replayRejected(header->seq));
        const auto payload =
            Crypto::openUDP(datagram.subspan(KorvellFrameHeader::size), key, {k::clientToServerSalt, header->seq},
                            datagram.first(KorvellFrameHeader::size));
        if (!payload) return std::unexpected(payload.error());
        auto packet = Packet::decodePayload(*payload);
        if (packet) {
            EXPECT_TRUE(window.accept(header->seq));
        }
        return packet;
    }

    const std::string secret = Crypto::generateSecretBase64();
    const std::string deviceID = "companion-Ω-7";
    const KorvellRealtimeKey key = *Crypto::deriveUDPSessionKey(secret);
    const uint64_t deviceHash = Crypto::deviceIDHash(deviceID);

  private:
    std::unique_ptr<testing::ReferenceCompanion> companion_;
};

TEST_F(KorvellCompanionInteropTest, CompanionFramesPassOurReceivePathWithTheirValues) {
    const Packet sent[] = {
        {Packet::Move{1.5f, -0.25f, 16}},
        {Packet::TypeDelta{.backspaces = 3, .text = "Grüße, 世界 🎮", .pressReturn = true}},
        {Packet::KeyCombo{.spec = "cmd+shift+4", .repeatCount = 2}},
        {Packet::GamepadState{.profile = 1,
                              .flags = 2,
                              .buttons = 0x8001,
                              .leftTrigger = 255,
                              .rightTrigger = 1,
                              .leftX = -32768,
                              .leftY = 32767,
                              .rightX = -1,
                              .rightY = 0,
                              .gyroX = -300,
                              .gyroY = 300}},
        {Packet::Heartbeat{.seq = 4'000'000'000u, .clientTimeMs = 1'715'000'000'123u}},
    };
    KorvellReplayWindow window;
    uint64_t seq = 0;
    for (const Packet& packet : sent) {
        SCOPED_TRACE(toJson(packet).dump());
        const Bytes frame = companionFrame(packet, ++seq);
        EXPECT_EQ(KorvellFrameHeader::parse(frame), (KorvellFrameHeader{.deviceIDHash = deviceHash, .seq = seq}));
        EXPECT_EQ(receive(frame, window, key), packet);
        EXPECT_EQ(receive(frame, window, key), std::unexpected(KorvellWireError::replayRejected(seq)));
    }
}

TEST_F(KorvellCompanionInteropTest, OurFramesOpenInTheCompanion) {
    const Packet sent[] = {
        {Packet::Ack{.seq = 9,
                     .echoClientTimeMs = 1'715'000'000'123u,
                     .frontAppName = "Safari",
                     .frontBundleID = "com.example.safari",
                     .trusted = true,
                     .transportWireCode = 3,
                     .frontWindowTitle = "Überblick — Start"}},
        {Packet::Ack{.seq = 10, .frontAppName = "Finder", .frontBundleID = "com.example.finder"}},
        {Packet::GamepadRumble{.largeMotor = 255, .smallMotor = 16, .durationMs = 250}},
    };
    uint64_t seq = 1u << 20;
    for (const Packet& packet : sent) {
        SCOPED_TRACE(toJson(packet).dump());
        const auto frame = packet.sealFrame(deviceHash, ++seq, key, k::serverToClientSalt);
        ASSERT_TRUE(frame);
        const Json opened = companionOpens(*frame);
        ASSERT_EQ(opened["ok"], true) << opened.dump();
        EXPECT_EQ(opened["deviceIDHash"], deviceHash);
        EXPECT_EQ(opened["seq"], seq);
        EXPECT_EQ(opened["packet"], toJson(packet));
    }
}

TEST_F(KorvellCompanionInteropTest, AChangedHeaderTheOtherSaltOrAnotherKeyFailsOnBothSides) {
    const Packet move{Packet::Move{2.0f, 3.0f, 8}};
    const std::string otherSecret = Crypto::generateSecretBase64();
    const KorvellRealtimeKey otherKey = *Crypto::deriveUDPSessionKey(otherSecret);
    const auto failed = std::unexpected(KorvellWireError::authenticationFailed());

    // Theirs, opened by us.
    const Bytes theirs = companionFrame(move, 7);
    for (size_t at : {3u, 10u, 11u, 18u}) {  // device-ID hash and sequence number
        SCOPED_TRACE(at);
        Bytes changed = theirs;
        changed[at] ^= 0x01;
        KorvellReplayWindow window;
        EXPECT_EQ(receive(changed, window, key), failed);
        EXPECT_EQ(window, KorvellReplayWindow{});  // a forged frame never moves the window
    }
    const ByteView theirView(theirs);
    EXPECT_EQ(Crypto::openUDP(theirView.subspan(19), key, {k::serverToClientSalt, 7}, theirView.first(19)), failed);
    KorvellReplayWindow window;
    EXPECT_EQ(receive(theirs, window, otherKey), failed);

    // Ours, opened by them.
    const Bytes ours = *move.sealFrame(deviceHash, 7, key, k::serverToClientSalt);
    for (size_t at : {3u, 10u, 11u, 18u}) {
        SCOPED_TRACE(at);
        Bytes changed = ours;
        changed[at] ^= 0x01;
        EXPECT_EQ(companionOpens(changed)["error"], "authenticationFailed");
    }
    EXPECT_EQ(companionOpens(ours, "QXC2")["error"], "authenticationFailed");
    EXPECT_EQ(companionOpens(ours, "QXS2", otherSecret)["error"], "authenticationFailed");
    EXPECT_EQ(companionOpens(ours)["ok"], true);
}

TEST_F(KorvellCompanionInteropTest, OurPairingSealOpensInTheCompanionToTheExactSecret) {
    const Json client = ask({{"op", "newClientKey"}});
    ASSERT_EQ(client["ok"], true);
    const auto seal = Crypto::sealPairingSecret(secret, deviceID, "042137", client["pub"].get<std::string>());
    ASSERT_TRUE(seal);
    EXPECT_EQ(base64Decode(seal->sealedSecretBase64)->size(), secret.size() + 28);
    const Bytes serverPub = *base64Decode(seal->serverPubBase64);
    ASSERT_EQ(serverPub.size(), 65u);
    EXPECT_EQ(serverPub[0], 0x04);

    auto open = [&](std::string_view device, std::string_view code) {
        return ask({{"op", "openSeal"},
                    {"id", client["id"]},
                    {"serverPub", seal->serverPubBase64},
                    {"sealed", seal->sealedSecretBase64},
                    {"deviceID", device},
                    {"code", code}});
    };
    const Json opened = open(deviceID, "042137");
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_EQ(opened["secret"], secret);
    EXPECT_EQ(opened["secret"].get<std::string>().size(), 44u);
    EXPECT_EQ(open(deviceID, "042138")["ok"], false);
    EXPECT_EQ(open("companion-Ω-8", "042137")["ok"], false);
}

TEST_F(KorvellCompanionInteropTest, TheCompanionsSealOpensWithOurHalf) {
    const P256::PrivateKey client = P256::PrivateKey::generate();
    const Json sealed = ask({{"op", "seal"},
                             {"secret", secret},
                             {"deviceID", deviceID},
                             {"code", "999999"},
                             {"clientPub", base64Encode(client.publicKey().x963())}});
    ASSERT_EQ(sealed["ok"], true) << sealed.dump();
    const KorvellPairingSeal seal{.serverPubBase64 = sealed["serverPub"].get<std::string>(),
                                  .sealedSecretBase64 = sealed["sealed"].get<std::string>()};
    EXPECT_EQ(Crypto::openSealedPairingSecret(seal, client, deviceID, "999999"), secret);
    EXPECT_EQ(Crypto::openSealedPairingSecret(seal, client, deviceID, "999998"), std::nullopt);
    EXPECT_EQ(Crypto::openSealedPairingSecret(seal, client, "someone-else", "999999"), std::nullopt);
}

TEST_F(KorvellCompanionInteropTest, SignaturesAndServerProofsVerifyBothWays) {
    const int64_t timestamp = 1'715'000'000;
    const std::string body = R"({"keys":"cmd+c"})";
    const std::string bodyHash = Crypto::sha256Hex(asBytes(body));
    const struct {
        const char* form;
        std::optional<std::string> nonce;
        std::optional<std::string> bodySHA256;
    } forms[] = {{"legacy", std::nullopt, std::nullopt}, {"v2.1", "n-0001", bodyHash}, {"v2.1 nonce only", "n-2", {}}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        Json signing = {{"deviceID", deviceID},
                        {"timestamp", timestamp},
                        {"method", "post"},
                        {"pathAndQuery", "/api/v2/keys?repeat=1"},
                        {"secret", secret}};
        if (form.nonce) signing["nonce"] = *form.nonce;
        if (form.bodySHA256) signing["bodySHA256"] = *form.bodySHA256;

        Json theirs = signing;
        theirs["op"] = "sign";
        const Json signature = ask(theirs);
        ASSERT_EQ(signature["ok"], true) << signature.dump();
        const KorvellReceivedRequest received{.deviceID = deviceID,
                                              .timestampString = "1715000000",
                                              .method = "POST",
                                              .pathAndQuery = "/api/v2/keys?repeat=1",
                                              .signatureBase64 = signature["signature"].get_ref<const std::string&>(),
                                              .body = asBytes(body),
                                              .nonce = form.nonce,
                                              .bodySHA256 = form.bodySHA256};
        EXPECT_TRUE(Crypto::verifyControlRequest(received, secret, KorvellWallTime(std::chrono::seconds(timestamp)),
                                                 std::chrono::seconds(300)));

        const auto ours = Crypto::signControlRequest({.deviceID = deviceID,
                                                      .timestamp = timestamp,
                                                      .method = "POST",
                                                      .pathAndQuery = "/api/v2/keys?repeat=1",
                                                      .nonce = form.nonce,
                                                      .bodySHA256 = form.bodySHA256},
                                                     secret);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, signature["signature"]);
        Json verify = signing;
        verify.erase("timestamp");
        verify.update({{"op", "verify"},
                       {"timestampString", "+01715000000"},
                       {"signature", *ours},
                       {"body", toHex(asBytes(body))},
                       {"now", timestamp + 299.5},
                       {"maxSkew", 300.0}});
        EXPECT_EQ(ask(verify)["valid"], true);
    }

    const auto proof = Crypto::signServerProof(deviceID, "n-0001", secret);
    ASSERT_TRUE(proof);
    const Json check = {{"op", "verifyServerProof"}, {"deviceID", deviceID}, {"nonce", "n-0001"}, {"secret", secret}};
    Json good = check;
    good["proof"] = *proof;
    EXPECT_EQ(ask(good)["valid"], true);
    Json otherNonce = good;
    otherNonce["nonce"] = "n-0002";
    EXPECT_EQ(ask(otherNonce)["valid"], false);
    const Json theirProof =
        ask({{"op", "serverProof"}, {"deviceID", deviceID}, {"nonce", "n-0001"}, {"secret", secret}});
    EXPECT_EQ(theirProof["proof"], *proof);
    EXPECT_TRUE(Crypto::verifyServerProof(deviceID, "n-0001", theirProof["proof"].get<std::string>(), secret));
}

}  // namespace
}  // namespace orvane
