#pragma once

// A TCP client of a real session with its own dispatcher: builds version-1
// and version-2 hellos with the harness's pairing secret, reads the host's
// frames (plain or sealed) and seals its own once the welcome gave the key.

#include <cstdint>
#include <optional>
#include <vector>

#include "SessionHarness.h"
#include "core/common/ByteOrder.h"

namespace orvane::testing {

// One frame of the host's stream as it came: sealed or plain, and for a
// sealed frame its sequence and epoch.
struct HostFrame {
    bool sealed = false;
    uint32_t sequence = 0;
    uint8_t epoch = 0;
};

inline std::vector<HostFrame> hostFrames(const Bytes& stream) {
    std::vector<HostFrame> frames;
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const uint32_t word = *readBigEndianUInt32(stream, static_cast<long long>(at));
        const bool sealed = (word & 0x8000'0000u) != 0;
        const size_t length = word & 0x7fff'ffffu;
        if (at + 4 + length > stream.size()) break;
        HostFrame frame{.sealed = sealed};
        if (sealed) {
            frame.sequence = *readBigEndianUInt32(stream, static_cast<long long>(at + 4));
            frame.epoch = stream[at + 8];
        }
        frames.push_back(frame);
        at += 4 + length;
    }
    return frames;
}

inline ClientCapabilities iPhoneCapabilities() {
    return ClientCapabilities{.deviceName = "Ana's iPhone",
                              .deviceClass = ClientDeviceClass::iPhone,
                              .screenWidthPx = 1179,
                              .screenHeightPx = 2556,
                              .scaleFactor = 3,
                              .maxRefreshRate = 120,
                              .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain10}};
}

// A hello with a valid proof: version 2 when the capabilities carry a
// timestamp, else version 1.
inline ControlMessage::Hello signedHello(std::string deviceName, ClientCapabilities capabilities, Bytes nonce,
                                         const std::string& secret = testSecret) {
    ControlMessage::Hello hello{.deviceName = std::move(deviceName), .nonce = std::move(nonce)};
    hello.capabilities = std::move(capabilities);
    hello.authHMAC = hello.capabilities.handshakeTimestampMs
                         ? *PairingCrypto::computeHandshakeHMACv2(secret, hello.nonce, hello.deviceName,
                                                                  *hello.capabilities.handshakeTimestampMs)
                         : *PairingCrypto::computeHandshakeHMAC(secret, hello.nonce, hello.deviceName);
    return hello;
}

inline Bytes nonceOf(uint8_t fill, size_t count = 16) { return Bytes(count, fill); }

struct HandshakeRig {
    HandshakeRig() { harness.useStandInDispatcher = false; }

    VirtualRuntime& time() { return harness.virtualRuntime(); }

    void startSession(std::string address = "::ffff:192.168.1.20") {
        std::tie(session, peer) = harness.makeTcpSession(std::move(address));
        session->start();
        time().runUntilIdle();
    }
    void send(const Bytes& bytes) {
        peer->send(bytes);
        time().runUntilIdle();
    }
    void sendHello(const ControlMessage::Hello& hello) { send(plainFrame(hello)); }
    // A valid version-1 hello, then the session is live.
    void authenticate(std::string deviceName = "iPad Pro", uint8_t nonceFill = 1) {
        sendHello(signedHello(deviceName, ClientCapabilities{.deviceName = deviceName}, nonceOf(nonceFill)));
    }

    // Every message the host sent, opened with the welcome's key.
    std::vector<ControlMessage> received() {
        const Bytes stream = peer->received();
        const auto plain = hostMessages(stream);
        if (!plain.empty()) {
            if (const auto* welcome = plain.front().get<ControlMessage::Welcome>())
                crypto = *PairingCrypto::make(testSecret, welcome->sessionKeySalt);
        }
        return crypto ? hostMessages(stream, &*crypto) : plain;
    }
    std::vector<std::string> receivedCases() {
        std::vector<std::string> names;
        for (const auto& message : received()) names.emplace_back(message.caseName());
        return names;
    }
    Bytes sealedFrame(const ControlMessage& message) {
        const auto json = *message.encode();
        return *ControlFraming::encodeEncryptedPayload(
            asBytes(json), *crypto, {.sequence = ++clientSequence, .epoch = 1, .isHostToClient = false});
    }

    SessionHarness harness;
    std::shared_ptr<HostSession> session;
    std::shared_ptr<InMemoryStreamPeer> peer;
    std::optional<PairingCrypto> crypto;
    uint32_t clientSequence = 0;
};

}  // namespace orvane::testing
