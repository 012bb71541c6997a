#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/common/ByteOrder.h"
#include "support/SessionHarness.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

// One TCP session, the test's end of its connection, and the client's key.
struct TcpRig {
    void startSession() {
        std::tie(session, peer) = harness.makeTcpSession();
        session->start();
        harness.virtualRuntime().runUntilIdle();
    }
    void send(const Bytes& bytes) {
        peer->send(bytes);
        harness.virtualRuntime().runUntilIdle();
    }

    void authenticateSealed() {
        harness.sealOnHello = true;
        startSession();
        send(plainFrame(helloMessage()));
    }
    Bytes sealedClientFrame(const ControlMessage& message, uint32_t sequence, uint8_t epoch) {
        const auto json = *message.encode();
        return *ControlFraming::encodeEncryptedPayload(asBytes(json), crypto,
                                                       {.sequence = sequence, .epoch = epoch, .isHostToClient = false});
    }

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
    std::shared_ptr<InMemoryStreamPeer> peer;
    PairingCrypto crypto = testCrypto();
};

class ControlChannelTcpTest : public ::testing::Test, public TcpRig {};

TEST_F(ControlChannelTcpTest, SilenceForEightSecondsEndsTheHandshakeOnce) {
    startSession();
    harness.virtualRuntime().advance(7999ms);
    EXPECT_TRUE(harness.disconnectList().empty());
    harness.virtualRuntime().advance(1ms);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"TCP handshake timeout"}});
    EXPECT_TRUE(peer->isCancelled());
    harness.virtualRuntime().advance(60s);
    EXPECT_EQ(harness.disconnectList().size(), 1u);
}

TEST_F(ControlChannelTcpTest, AnAuthenticatedClientOutlivesTheHandshakeDeadline) {
    startSession();
    send(plainFrame(helloMessage()));
    harness.virtualRuntime().advance(60s);
    EXPECT_TRUE(harness.disconnectList().empty());
    EXPECT_TRUE(session->flags().isAuthenticated);
}

TEST_F(ControlChannelTcpTest, AnOversizeLengthBeforeAuthenticationClosesBeforeTheBody) {
    startSession();
    Bytes header;
    appendBigEndian(header, uint32_t{65537});
    send(header);
    const auto disconnects = harness.disconnectList();
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_TRUE(disconnects[0].reason.starts_with("Control decode error: Control frame size invalid (65537"))
        << disconnects[0].reason;
    EXPECT_TRUE(harness.dispatchedMessages().empty());
}

TEST_F(ControlChannelTcpTest, HelloRaisesTheLimitForTheNextFrameOfTheSameSegment) {
    startSession();
    harness.welcomeOnHello = false;
    Bytes segment = plainFrame(helloMessage());
    const ControlMessage large = ControlMessage::ClipboardText{.text = std::string(100'000, 'x'), .changeCount = 3};
    const Bytes second = plainFrame(large);
    segment.insert(segment.end(), second.begin(), second.end());
    send(segment);
    EXPECT_TRUE(harness.disconnectList().empty());
    const auto dispatched = harness.dispatchedMessages();
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1], large);
}

TEST_F(ControlChannelTcpTest, ALastFrameIsDispatchedBeforeTheHalfCloseEndsTheSession) {
    startSession();
    peer->send(plainFrame(ControlMessage::Heartbeat{.timestampUs = 5}));
    peer->closeSending();
    harness.virtualRuntime().runUntilIdle();
    ASSERT_EQ(harness.dispatchedMessages().size(), 1u);
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Client closed TCP connection"}});
}

TEST_F(ControlChannelTcpTest, ManyTinyFramesInOneReceiveAreAllTaken) {
    startSession();
    Bytes segment;
    const Bytes frame = plainFrame(ControlMessage::Heartbeat{.timestampUs = 1});
    for (int i = 0; i < 5'000; ++i) segment.insert(segment.end(), frame.begin(), frame.end());
    send(segment);
    EXPECT_EQ(harness.dispatchedMessages().size(), 5'000u);
    EXPECT_TRUE(harness.disconnectList().empty());
}

TEST_F(ControlChannelTcpTest, APeerThatNeverReadsIsClosedOnceItsBacklogPassesTheLimit) {
    auto connection = std::make_shared<StalledConnection>();
    auto stalled = std::static_pointer_cast<HostSession>(
        harness.factory().makeControlSession(connection, harness.context(), nullptr));
    harness.install(*stalled);
    stalled->start();
    const ControlMessage echo = ControlMessage::ClipboardText{.text = std::string(10'000, 'e'), .changeCount = 1};
    const size_t frameBytes = plainFrame(echo).size();
    const size_t framesUnderLimit = ControlChannel::preAuthSendBacklogBytes / frameBytes;
    for (size_t i = 0; i < framesUnderLimit; ++i) stalled->sendControl(echo);
    harness.virtualRuntime().runUntilIdle();
    EXPECT_TRUE(harness.disconnectList().empty());
    stalled->sendControl(echo);
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Control send backlog exceeded"}});
    EXPECT_TRUE(connection->cancelled);
    EXPECT_LE(connection->unsent, ControlChannel::preAuthSendBacklogBytes);
}

// --- Sealed control.

class SealedControlTest : public ControlChannelTcpTest {};

TEST_F(SealedControlTest, WelcomeStaysPlainAndTheNextFrameIsSequenceOneEpochOne) {
    authenticateSealed();
    session->sendControl(ControlMessage::Heartbeat{.timestampUs = 42});
    harness.virtualRuntime().runUntilIdle();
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
    session->sendControl(ControlMessage::Heartbeat{.timestampUs = 7});
    harness.virtualRuntime().runUntilIdle();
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
        const auto disconnects = test.harness.disconnectList();
        ASSERT_EQ(disconnects.size(), 1u);
        EXPECT_TRUE(disconnects[0].reason.starts_with(testCase.reasonStart)) << disconnects[0].reason;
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
    EXPECT_TRUE(harness.disconnectList().empty());
    const auto dispatched = harness.dispatchedMessages();
    ASSERT_GE(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[dispatched.size() - 2], upload);
    EXPECT_EQ(dispatched.back(), beat);
}

TEST_F(SealedControlTest, AuthRejectedStaysPlainUnderSealing) {
    authenticateSealed();
    session->sendControl(ControlMessage::AuthRejected{.reason = "no"});
    harness.virtualRuntime().runUntilIdle();
    const auto messages = hostMessages(peer->received());
    ASSERT_EQ(messages.size(), 2u);  // welcome, then the rejection, both readable without a key
    EXPECT_TRUE(messages[1].get<ControlMessage::AuthRejected>());
}

TEST_F(SealedControlTest, AnExhaustedSequenceSpaceClosesInsteadOfWrapping) {
    authenticateSealed();
    session->core().control.withCounters([](ControlChannel::Counters& counters) {
        counters.tcpControlTxSeq = SealSequenceCounter(SealSequenceCounter::lastUsable - 1);
    });
    session->sendControl(ControlMessage::Heartbeat{.timestampUs = 1});
    session->sendControl(ControlMessage::Heartbeat{.timestampUs = 2});
    harness.virtualRuntime().runUntilIdle();
    EXPECT_EQ(harness.disconnectList(), std::vector<SessionHarness::Disconnect>{{"Control sequence space exhausted"}});
    Bytes buffer = peer->received();
    ASSERT_TRUE(ControlFraming::decodeNextLenient(buffer, {}));  // welcome
    EXPECT_EQ(*readBigEndianUInt32(buffer, 4), SealSequenceCounter::lastUsable);
    EXPECT_EQ(hostMessages(peer->received(), &crypto).size(), 2u);  // nothing under a wrapped sequence
}

}  // namespace
}  // namespace orvane::testing
