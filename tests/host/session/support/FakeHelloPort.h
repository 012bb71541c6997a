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
    void sendControl(const ControlMessage& message) override { record(sent_, message); }
    void sendControlImmediately(const ControlMessage& message) override { record(sent_, message); }
    void close(std::string reason) override {
        session([](SessionState& state) { state.isClosed = true; });
        record(closes_, std::move(reason));
    }
    void logRefusal(std::string_view reason) const override { record(refusals_, std::string(reason)); }
    bool commitAuthentication(HelloCommit commit) override {
        const bool committed = session([&](SessionState& state) {
            if (state.isClosed || state.isDisplaced || state.isAuthenticated) return false;
            state.isAuthenticated = true;
            state.sessionCrypto = commit.crypto;
            return true;
        });
        if (committed) record(commits_, std::move(commit));
        return committed;
    }
    void activate(ActivationRequest request) override { record(activations_, std::move(request)); }
    std::optional<NetworkInterface> primaryPhysicalIPv4Interface() override { return primaryIPv4; }
    std::shared_ptr<UdpFlow> makeFallbackUDPConnection(const FallbackUDPRequest& request) override {
        record(fallbackRequests_, request);
        if (onFallbackRequest) onFallbackRequest();
        return fallbackConnection;
    }

    // What the test reads.
    std::vector<ControlMessage> sent() const { return read(sent_); }
    std::vector<std::string> closes() const { return read(closes_); }
    std::vector<std::string> refusals() const { return read(refusals_); }
    std::vector<HelloCommit> commits() const { return read(commits_); }
    std::vector<ActivationRequest> activations() const { return read(activations_); }
    std::vector<FallbackUDPRequest> fallbackRequests() const { return read(fallbackRequests_); }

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
    template <class T, class V>
    void record(std::vector<T>& into, V&& value) const {
        std::lock_guard guard(mutex_);
        into.emplace_back(std::forward<V>(value));
    }
    template <class T>
    std::vector<T> read(const std::vector<T>& from) const {
        std::lock_guard guard(mutex_);
        return from;
    }

    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> control_;
    const std::string secret_ = testSecret;
    mutable std::mutex mutex_;
    std::vector<ControlMessage> sent_;
    std::vector<std::string> closes_;
    mutable std::vector<std::string> refusals_;
    std::vector<HelloCommit> commits_;
    std::vector<ActivationRequest> activations_;
    std::vector<FallbackUDPRequest> fallbackRequests_;
};

}  // namespace orvane::testing
