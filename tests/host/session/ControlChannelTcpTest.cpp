#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/common/ByteOrder.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"
#include "support/ChannelRig.h"
#include "support/ControlFrames.h"
#include "support/StalledConnection.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// A control channel on a TCP connection, the test's end of it, and the
// client's key. The rig's dispatcher stands in for the hello handler: a
// hello commits the test key and, unless told otherwise, queues the welcome.
struct TcpRig {
    TcpRig() {
        auto [connection, made] = InMemoryStreamConnection::makePair({.address = "::ffff:192.168.1.20", .port = 50000});
        peer = made;
        channelSide =
            ChannelRig::make(runtime, TcpTransport{.connection = connection, .physicalInterfaceResolver = nullptr});
        channelSide->onDispatch = [this](const ControlMessage& message) { answerHello(message); };
    }
    void answerHello(const ControlMessage& message) {
        const auto* hello = message.get<ControlMessage::Hello>();
        if (!hello || !channelSide->channel.commitAuthentication({.crypto = testCrypto(),
                                                                  .deviceName = hello->deviceName,
                                                                  .capabilities = hello->capabilities,
                                                                  .negotiatedConfig = StreamConfig{}})) {
            return;
        }
        if (welcomeOnHello) {
            channelSide->channel.sendWelcomeAndSwitchSealing(ControlMessage::Welcome{.hostName = "Studio"},
                                                             sealOnHello);
        }
    }
    void startSession() {
        channelSide->channel.start();
        runtime.runUntilIdle();
    }
    void send(const Bytes& bytes) {
        peer->send(bytes);
        runtime.runUntilIdle();
    }
    void sendControl(const ControlMessage& message) { ASSERT_TRUE(channelSide->channel.sendControl(message)); }

    void authenticateSealed() {
        sealOnHello = true;
        startSession();
        send(plainFrame(helloMessage()));
    }
    Bytes sealedClientFrame(const ControlMessage& message, uint32_t sequence, uint8_t epoch) {
        const auto json = *message.encode();
        return *ControlFraming::encodeEncryptedPayload(asBytes(json), crypto,
                                                       {.sequence = sequence, .epoch = epoch, .isHostToClient = false});
    }

    VirtualRuntime runtime;
    std::shared_ptr<InMemoryStreamPeer> peer;
    std::shared_ptr<ChannelRig> channelSide;
    PairingCrypto crypto = testCrypto();
    bool welcomeOnHello = true;
    bool sealOnHello = false;
};

using Closes = std::vector<std::string>;

class ControlChannelTcpTest : public ::testing::Test, public TcpRig {};

TEST_F(ControlChannelTcpTest, SilenceForEightSecondsEndsTheHandshakeOnce) {
    startSession();
    runtime.advance(7999ms);
    EXPECT_TRUE(channelSide->closes().empty());
    runtime.advance(1ms);
    EXPECT_EQ(channelSide->closes(), Closes{"TCP handshake timeout"});
    runtime.advance(60s);
    EXPECT_EQ(channelSide->closes().size(), 1u);
}

TEST_F(ControlChannelTcpTest, AnAuthenticatedClientOutlivesTheHandshakeDeadline) {
    startSession();
    send(plainFrame(helloMessage()));
    runtime.advance(60s);
    EXPECT_TRUE(channelSide->closes().empty());
    EXPECT_TRUE(channelSide->isAuthenticated());
}

// A close that raced ahead of start ended the deadline: nothing is armed and
// the connection is never read.
TEST_F(ControlChannelTcpTest, AStartAfterTheDeadlineEndedArmsNothing) {
    channelSide->channel.endHandshakeDeadline();
    startSession();
    send(plainFrame(helloMessage()));
    runtime.advance(60s);
    EXPECT_TRUE(channelSide->closes().empty());
    EXPECT_TRUE(channelSide->dispatched().empty());
}

TEST_F(ControlChannelTcpTest, AnOversizeLengthBeforeAuthenticationClosesBeforeTheBodyAndIsLoggedAsARefusal) {
    startSession();
    Bytes header;
    appendBigEndian(header, uint32_t{65537});
    send(header);
    const auto closes = channelSide->closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].starts_with("Control decode error: Control frame size invalid (65537")) << closes[0];
    EXPECT_EQ(channelSide->refusals(), closes);
    EXPECT_TRUE(channelSide->dispatched().empty());
}

TEST_F(ControlChannelTcpTest, HelloRaisesTheLimitForTheNextFrameOfTheSameSegment) {
    startSession();
    welcomeOnHello = false;
    Bytes segment = plainFrame(helloMessage());
    const ControlMessage large = ControlMessage::ClipboardText{.text = std::string(100'000, 'x'), .changeCount = 3};
    const Bytes second = plainFrame(large);
    segment.insert(segment.end(), second.begin(), second.end());
    send(segment);
    EXPECT_TRUE(channelSide->closes().empty());
    const auto dispatched = channelSide->dispatched();
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1], large);
}

TEST_F(ControlChannelTcpTest, ALastFrameIsDispatchedBeforeTheHalfCloseEndsTheSession) {
    startSession();
    peer->send(plainFrame(ControlMessage::Heartbeat{.timestampUs = 5}));
    peer->closeSending();
    runtime.runUntilIdle();
    ASSERT_EQ(channelSide->dispatched().size(), 1u);
    EXPECT_EQ(channelSide->closes(), Closes{"Client closed TCP connection"});
}

TEST_F(ControlChannelTcpTest, ManyTinyFramesInOneReceiveAreAllTaken) {
    startSession();
    Bytes segment;
    const Bytes frame = plainFrame(ControlMessage::Heartbeat{.timestampUs = 1});
    for (int i = 0; i < 5'000; ++i) segment.insert(segment.end(), frame.begin(), frame.end());
    send(segment);
    EXPECT_EQ(channelSide->dispatched().size(), 5'000u);
    EXPECT_TRUE(channelSide->closes().empty());
}

// Before the hello the peer can only make the host echo; after it, one
// largest frame and a margin may wait unsent.
TEST(ControlChannelSendBacklogTest, APeerThatNeverReadsIsClosedOnceItsBacklogPassesTheLimit) {
    struct Case {
        bool authenticated;
        size_t limit;
    };
    constexpr size_t frameBytes = 262'144;
    for (const Case testCase :
         {Case{false, ControlChannel::preAuthSendBacklogBytes},
          Case{true, size_t{ControlFraming::defaultMaxFrameBytes} + ControlChannel::sendBacklogMarginBytes}}) {
        SCOPED_TRACE(testCase.authenticated);
        VirtualRuntime runtime;
        auto connection = std::make_shared<StalledConnection>();
        auto channelSide =
            ChannelRig::make(runtime, TcpTransport{.connection = connection, .physicalInterfaceResolver = nullptr});
        channelSide->channel.start();
        if (testCase.authenticated) {
            ASSERT_TRUE(channelSide->channel.commitAuthentication({.crypto = testCrypto(),
                                                                   .deviceName = "iPad",
                                                                   .capabilities = {},
                                                                   .negotiatedConfig = StreamConfig{}}));
        }
        // Built frames, so the test pays for bytes rather than for JSON.
        const auto sendFrames = [&](size_t count) {
            channelSide->controlQueue()->async([&, count] {
                for (size_t i = 0; i < count; ++i) channelSide->channel.sendTCPFrame(Bytes(frameBytes));
            });
            runtime.runUntilIdle();
        };
        sendFrames(testCase.limit / frameBytes);
        EXPECT_TRUE(channelSide->closes().empty());
        sendFrames(1);
        EXPECT_EQ(channelSide->closes(), Closes{"Control send backlog exceeded"});
        EXPECT_LE(connection->unsent, testCase.limit);
        ASSERT_FALSE(channelSide->logLines().empty());
        EXPECT_TRUE(channelSide->logLines().back().ends_with("bytes: the client stopped reading"));
    }
}

// --- Sealed control.

class SealedControlTest : public ControlChannelTcpTest {};

TEST_F(SealedControlTest, WelcomeStaysPlainAndTheNextFrameIsSequenceOneEpochOne) {
    authenticateSealed();
    sendControl(ControlMessage::Heartbeat{.timestampUs = 42});
    runtime.runUntilIdle();
    const Bytes sent = peer->received();
    Bytes buffer = sent;
    auto welcome = ControlFraming::decodeNextLenient(buffer, {});
    ASSERT_TRUE(welcome && *welcome);
    EXPECT_TRUE((*welcome)->get<ControlMessage::Welcome>());
    ASSERT_GE(buffer.size(), 9u);
    EXPECT_EQ(*readBigEndianUInt32(buffer, 0) & ControlFraming::encryptedLengthFlag,
              ControlFraming::encryptedLengthFlag);
    EXPECT_EQ(*readBigEndianUInt32(buffer, 4), 1u);  // sequence
    EXPECT_EQ(buffer[8], 1);                         // epoch
    EXPECT_EQ(hostMessages(sent, &crypto).back(), ControlMessage(ControlMessage::Heartbeat{.timestampUs = 42}));
}

TEST_F(SealedControlTest, WithoutTheSwitchControlStaysPlainBothWays) {
    startSession();
    send(plainFrame(helloMessage()));
    sendControl(ControlMessage::Heartbeat{.timestampUs = 42});
    send(plainFrame(ControlMessage::Heartbeat{.timestampUs = 43}));
    const auto sent = hostMessages(peer->received());
    ASSERT_EQ(sent.size(), 2u);  // welcome and heartbeat, both readable without a key
    EXPECT_EQ(sent[1], ControlMessage(ControlMessage::Heartbeat{.timestampUs = 42}));
    EXPECT_EQ(channelSide->dispatched().back(), ControlMessage(ControlMessage::Heartbeat{.timestampUs = 43}));
    EXPECT_TRUE(channelSide->closes().empty());
}

// An independent implementation opens the host's first sealed frame with the
// session key: the nonce and associated data are what the client rebuilds.
TEST_F(SealedControlTest, AnIndependentChaChaImplementationOpensTheFirstSealedFrame) {
    if (std::system("/usr/bin/python3 -c 'import cryptography' >/dev/null 2>&1") != 0) {
        if (std::system("dpkg-query -W -f='${Status}' python3-cryptography 2>/dev/null | grep -q 'ok installed'") ==
            0) {
            FAIL() << "python3-cryptography is installed but cannot be imported";
        }
        GTEST_SKIP() << "python3-cryptography is not installed (scripts/deps.sh installs it)";
    }
    authenticateSealed();
    sendControl(ControlMessage::Heartbeat{.timestampUs = 7});
    runtime.runUntilIdle();
    Bytes buffer = peer->received();
    ASSERT_TRUE(ControlFraming::decodeNextLenient(buffer, {}));  // the plain welcome
    const auto hex = [](ByteView bytes) {
        std::string text;
        for (auto byte : bytes) text += fmt::format("{:02x}", byte);
        return text;
    };
    const auto script = ::testing::TempDir() + "/open_sealed_frame.py";
    std::ofstream(script) << R"(import sys
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
key, frame = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
length = int.from_bytes(frame[0:4], 'big') & 0x7fffffff
seq, epoch = frame[4:8], frame[8]
channel, direction = 5, 1
nonce = b'OV' + bytes([direction, channel, epoch, 0, 0, 0]) + seq
aad = bytes([direction, channel, epoch]) + seq
sys.stdout.write(ChaCha20Poly1305(key).decrypt(nonce, frame[9:4 + length], aad).decode())
)";
    const auto command = fmt::format("/usr/bin/python3 {} {} {}", script, hex(crypto.sessionKey()), hex(buffer));
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (size_t got = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
        EXPECT_EQ(pclose(pipe), 0);
    }
    EXPECT_EQ(output, R"({"heartbeat":{"timestampUs":7}})");
}

// A frame of another epoch opened with the session's key: it is named for
// its epoch, not taken for a replay.
TEST_F(SealedControlTest, PlainStaleEpochAndRepeatedFramesCloseWithTheirOwnReason) {
    struct Case {
        const char* name;
        std::function<Bytes(TcpRig&)> frames;
        std::string reasonStart;
    };
    const ControlMessage beat = ControlMessage::Heartbeat{.timestampUs = 1};
    const std::vector<Case> cases{
        {"plain", [&](TcpRig&) { return plainFrame(beat); },
         "Control decode error: Plaintext control frame rejected: session negotiated Control AEAD v2"},
        {"epoch 2", [&](TcpRig& test) { return test.sealedClientFrame(beat, 1, 2); },
         "Control decode error: sealed control frame of epoch 2 refused (this session's epoch is 1)"},
        {"repeated",
         [&](TcpRig& test) {
             Bytes frames = test.sealedClientFrame(beat, 9, 1);
             const Bytes again = test.sealedClientFrame(beat, 9, 1);
             frames.insert(frames.end(), again.begin(), again.end());
             return frames;
         },
         "Control decode error: Replayed control frame (epoch 1, sequence 9)"},
        // Larger than any upload: refused from its length word, no body sent.
        {"127 MiB",
         [&](TcpRig&) {
             Bytes header;
             appendBigEndian(header, uint32_t{127 * 1024 * 1024} | ControlFraming::encryptedLengthFlag);
             return header;
         },
         "Control decode error: Control frame size invalid (133169152 bytes, limit 133081793)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TcpRig test;
        test.authenticateSealed();
        test.send(testCase.frames(test));
        const auto closes = test.channelSide->closes();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_TRUE(closes[0].starts_with(testCase.reasonStart)) << closes[0];
        // The peer proved the key: its faults are no refusals of a stranger.
        EXPECT_TRUE(test.channelSide->refusals().empty());
    }
}

// A large frame arrives in pieces into the buffer reserved for it, is opened
// where it lies, and the frame behind it in the same piece still counts.
TEST_F(SealedControlTest, ALargeUploadInPiecesIsTakenOnceWithTheFrameBehindIt) {
    authenticateSealed();
    const ControlMessage upload = ControlMessage::UploadFileToMac{
        .destinationDirectory = "", .fileName = "a.bin", .data = Bytes(3'000'000, 0x5A), .openAfterSave = false};
    const ControlMessage beat = ControlMessage::Heartbeat{.timestampUs = 2};
    Bytes stream = sealedClientFrame(upload, 1, 1);
    const Bytes behind = sealedClientFrame(beat, 2, 1);
    stream.insert(stream.end(), behind.begin(), behind.end());
    constexpr size_t piece = 700'001;
    for (size_t at = 0; at < stream.size(); at += piece) {
        send(Bytes(stream.begin() + static_cast<ptrdiff_t>(at),
                   stream.begin() + static_cast<ptrdiff_t>(std::min(stream.size(), at + piece))));
    }
    EXPECT_TRUE(channelSide->closes().empty());
    const auto dispatched = channelSide->dispatched();
    ASSERT_GE(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[dispatched.size() - 2], upload);
    EXPECT_EQ(dispatched.back(), beat);
}

TEST_F(SealedControlTest, AuthRejectedStaysPlainUnderSealing) {
    authenticateSealed();
    sendControl(ControlMessage::AuthRejected{.reason = "no"});
    runtime.runUntilIdle();
    const auto messages = hostMessages(peer->received());
    ASSERT_EQ(messages.size(), 2u);  // welcome, then the rejection, both readable without a key
    EXPECT_TRUE(messages[1].get<ControlMessage::AuthRejected>());
}

TEST_F(SealedControlTest, AnExhaustedSequenceSpaceClosesInsteadOfWrapping) {
    authenticateSealed();
    channelSide->channel.withCounters([](ControlChannel::Counters& counters) {
        counters.tcpControlTxSeq = SealSequenceCounter(SealSequenceCounter::lastUsable - 1);
    });
    sendControl(ControlMessage::Heartbeat{.timestampUs = 1});
    sendControl(ControlMessage::Heartbeat{.timestampUs = 2});
    runtime.runUntilIdle();
    EXPECT_EQ(channelSide->closes(), Closes{"Control sequence space exhausted"});
    Bytes buffer = peer->received();
    ASSERT_TRUE(ControlFraming::decodeNextLenient(buffer, {}));  // welcome
    EXPECT_EQ(*readBigEndianUInt32(buffer, 4), SealSequenceCounter::lastUsable);
    EXPECT_EQ(hostMessages(peer->received(), &crypto).size(), 2u);  // nothing under a wrapped sequence
}

}  // namespace
}  // namespace orvane::testing
