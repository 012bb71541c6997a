#pragma once

// The session's transport as the test gives it, with its framing recorded:
// every reply sealed (`sealedReplyMark` and the payload; nothing while the
// test says there is no key), every reply sent (a single-UDP one to no
// flow), and every TCP frame, built plain, whose send completes when the
// test says so.

#include <memory>
#include <optional>
#include <vector>

#include "host/session/TransportRole.h"
#include "tests/host/session/support/ControlFrames.h"
#include "tests/host/session/support/FakeLifecycle.h"

namespace orvane::testing {

class FakeTransport final : public TransportRole {
  public:
    struct Reply {
        PacketChannel channel{};
        Bytes payload;
        uint32_t timestampUs = 0;
        uint8_t epoch = 0;
        std::shared_ptr<UdpFlow> to{};  // null for a sealing and on the single-UDP path
        friend bool operator==(const Reply&, const Reply&) = default;
    };
    static constexpr uint8_t sealedReplyMark = 0xA5;

    explicit FakeTransport(SessionTransport transport = TcpTransport{}) : transport_(std::move(transport)) {}

    const SessionTransport& transport() const override { return transport_; }
    std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                   uint8_t epoch) override {
        if (!hasKey) return std::nullopt;
        sealings_.add({channel, Bytes(payload.begin(), payload.end()), timestampUs, epoch});
        Bytes sealed{sealedReplyMark};
        sealed.insert(sealed.end(), payload.begin(), payload.end());
        return sealed;
    }
    void sendSingleUDPReply(PacketChannel channel, ByteView payload, uint32_t timestampUs, uint8_t epoch) override {
        replies_.add({channel, Bytes(payload.begin(), payload.end()), timestampUs, epoch});
    }
    void sendReply(Bytes datagram, const std::shared_ptr<UdpFlow>& from) override {
        const auto sealed = sealings_.all();
        Reply reply = sealed.empty() ? Reply{} : sealed.back();
        reply.to = from;
        // What the last sealing made, sent.
        reply.payload = Bytes(datagram.begin() + 1, datagram.end());
        replies_.add(std::move(reply));
    }
    std::optional<Bytes> encodeTCPControlFrame(const ControlMessage& message) override {
        if (!framesEncode) return std::nullopt;
        return plainFrame(message);
    }
    void sendTCPFrame(Bytes frame, StreamConnection::SendCompletion completion) override {
        tcpFrames_.add(std::move(frame));
        completions_.add(std::move(completion));
    }

    std::vector<Reply> sealings() const { return sealings_.all(); }
    std::vector<Reply> replies() const { return replies_.all(); }
    std::vector<Bytes> tcpFrames() const { return tcpFrames_.all(); }
    // Completes every TCP send so far.
    void completeTCPSends() {
        for (const auto& completion : completions_.all()) {
            if (completion) completion(std::nullopt);
        }
    }

    // Off: no reply can be sealed (no key).
    bool hasKey = true;
    // Off: no TCP frame can be built (the sequence space is used up).
    bool framesEncode = true;

  private:
    const SessionTransport transport_;
    Recorded<Reply> sealings_;
    Recorded<Reply> replies_;
    Recorded<Bytes> tcpFrames_;
    Recorded<StreamConnection::SendCompletion> completions_;
};

}  // namespace orvane::testing
