#pragma once

// The hello handler's session, with no session behind it: its state record
// under the fake's own lock, a nonce store a second fake may share, and
// every message, close, refusal, commit, activation and fallback request
// recorded; its control queue runs on the test's runtime.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/session/HelloHandshake.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/session/support/FakeSessionState.h"
#include "tests/host/stream/support/TestCrypto.h"

namespace orvane::testing {

class FakeHelloPort final : public WithFakeSessionState<HelloHandshakePort>,
                            public std::enable_shared_from_this<FakeHelloPort> {
  public:
    static std::shared_ptr<FakeHelloPort> make(Runtime& runtime) { return std::make_shared<FakeHelloPort>(runtime); }
    explicit FakeHelloPort(Runtime& runtime) : runtime_(runtime), control_(runtime.makeQueue("control")) {}

    std::weak_ptr<HelloHandshakePort> weakSession() override { return weak_from_this(); }
    const Clock& clock() const override { return runtime_.clock(); }
    const std::shared_ptr<SerialQueue>& controlQueue() const override { return control_; }
    const std::string& pairingSecret() const override { return secret_; }
    bool acceptNonce(ByteView nonce) override {
        std::lock_guard guard(mutex_);
        return nonces && nonces->insert(Bytes(nonce.begin(), nonce.end())).second;
    }
    std::vector<VideoCodecType> hostCodecs() const override { return codecs; }
    bool isTcp() const override { return tcp; }
    void sendControl(const ControlMessage& message) override { sent_.add(message); }
    void sendControlImmediately(const ControlMessage& message) override { sent_.add(message); }
    void close(std::string reason) override {
        session([](SessionState& state) { state.isClosed = true; });
        closes_.add(std::move(reason));
    }
    void logRefusal(std::string_view reason) const override { refusals_.add(std::string(reason)); }
    bool commitAuthentication(HelloCommit commit) override {
        const bool committed = session([&](SessionState& state) {
            if (state.isClosed || state.isDisplaced || state.isAuthenticated) return false;
            state.isAuthenticated = true;
            state.sessionCrypto = commit.crypto;
            return true;
        });
        if (committed) commits_.add(std::move(commit));
        return committed;
    }
    void activate(ActivationRequest request) override { activations_.add(std::move(request)); }
    std::optional<NetworkInterface> primaryPhysicalIPv4Interface() override { return primaryIPv4; }
    std::shared_ptr<UdpFlow> makeFallbackUDPConnection(const FallbackUDPRequest& request) override {
        fallbackRequests_.add(request);
        if (onFallbackRequest) onFallbackRequest();
        return fallbackConnection;
    }

    // What the test reads.
    std::vector<ControlMessage> sent() const { return sent_.all(); }
    std::vector<std::string> closes() const { return closes_.all(); }
    std::vector<std::string> refusals() const { return refusals_.all(); }
    std::vector<HelloCommit> commits() const { return commits_.all(); }
    std::vector<ActivationRequest> activations() const { return activations_.all(); }
    std::vector<FallbackUDPRequest> fallbackRequests() const { return fallbackRequests_.all(); }

    // Set before the hello. The nonce store: none, every nonce is a replay.
    std::shared_ptr<std::set<Bytes>> nonces = std::make_shared<std::set<Bytes>>();
    std::vector<VideoCodecType> codecs{VideoCodecType::hevcMain42210, VideoCodecType::hevcMain10,
                                       VideoCodecType::hevcMain, VideoCodecType::h264High};
    bool tcp = true;
    std::optional<NetworkInterface> primaryIPv4{};
    std::shared_ptr<UdpFlow> fallbackConnection{};
    // Runs while the fallback connection is being made.
    std::function<void()> onFallbackRequest;

  private:
    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> control_;
    const std::string secret_ = testSecret;
    mutable std::mutex mutex_;
    Recorded<ControlMessage> sent_;
    Recorded<std::string> closes_;
    Recorded<std::string> refusals_;
    Recorded<HelloCommit> commits_;
    Recorded<ActivationRequest> activations_;
    Recorded<FallbackUDPRequest> fallbackRequests_;
};

}  // namespace orvane::testing
