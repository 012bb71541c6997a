#include "core/common/JsonCodingDetail.h"
#include "core/reachability/E2EERendezvousClient.h"

#include <gtest/gtest.h>

#include "platform/runtime/VirtualRuntime.h"
#include "tests/platform/net/support/RecordingHttpClient.h"

namespace orvane {
namespace e2ee_rendezvous_client_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
const std::string base = "http://203.0.113.7:8470";
constexpr int64_t startWallMs = 1'800'000'000'000;

class E2EERendezvousClientTest : public ::testing::Test {
  protected:
    E2EERendezvousClientTest() { runtime.setWallMs(startWallMs); }

    SignalEnvelope envelope(int64_t timestampMs) const {
        return {.type = "punchRequest",
                .sessionNonce = "AAECAwQFBgcICQoLDA0ODw==",
                .senderID = "C",
                .natType = "cone",
                .publicPort = 1,
                .timestampMs = timestampMs};
    }
    std::string messageLine(const SignalEnvelope& sent, std::string_view sealedWith = secret) const {
        return R"({"event":"message","message":")" + *E2EESignalCrypto::seal(sent, sealedWith) + "\"}";
    }

    SignalStream::Handlers recordingHandlers() {
        return {.onReady = [this] { events.push_back("ready"); },
                .onEnvelope = [this](SignalEnvelope received) { envelopes.push_back(received); },
                .isStillCurrent = nullptr,
                .completion =
                    [this](std::expected<void, SignalError> result) {
                        events.push_back(result ? "end" : "error: " + result.error().description);
                        if (!result) lastError = result.error();
                    }};
    }

    VirtualRuntime runtime;
    std::shared_ptr<testing::RecordingHttpClient> http = std::make_shared<testing::RecordingHttpClient>();
    std::shared_ptr<E2EERendezvousClient> client = E2EERendezvousClient::make(http, runtime, base, {});
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("test");
    std::vector<std::string> events;
    std::vector<SignalEnvelope> envelopes;
    std::optional<SignalError> lastError;
};

TEST_F(E2EERendezvousClientTest, PrewarmSendsOneHealthRequestPerBaseEvery15Seconds) {
    client->prewarm(std::nullopt);
    runtime.advance(14s);
    client->prewarm(std::nullopt);
    client->prewarm(std::string("https://other.example"));
    runtime.advance(1s);
    client->prewarm(std::nullopt);
    const auto calls = http->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]->request.url, base + "/v1/health");
    EXPECT_EQ(calls[1]->request.url, "https://other.example/v1/health");
    EXPECT_EQ(calls[2]->request.url, base + "/v1/health");
    EXPECT_EQ(calls[0]->request.idleTimeout, 4s);
    EXPECT_EQ(calls[0]->request.headers.at(0), std::make_pair(std::string("User-Agent"), std::string("Orvane/1.1")));
}

TEST_F(E2EERendezvousClientTest, PublishPostsTheSealedEnvelopeAndReportsAStatusError) {
    std::vector<std::expected<void, SignalError>> results;
    const auto sent = envelope(startWallMs);
    for (int i = 0; i < 2; ++i) {
        client->publish(sent, "HOST", std::string(secret), std::nullopt, queue,
                        [&](std::expected<void, SignalError> result) { results.push_back(result); });
    }
    auto calls = http->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]->request.method, "POST");
    EXPECT_EQ(calls[0]->request.url, base + "/" + E2EESignalCrypto::deriveTopic(secret, "HOST"));
    EXPECT_EQ(calls[0]->request.idleTimeout, 6s);
    const std::string body(calls[0]->request.body.begin(), calls[0]->request.body.end());
    EXPECT_EQ(E2EESignalCrypto::open(body, secret), sent);
    http->respond(*calls[0], 200);
    http->respond(*calls[1], 404);
    runtime.runUntilIdle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(), (SignalError{404, "Signal HTTP 404"}));
}

TEST_F(E2EERendezvousClientTest, PublishingWithoutAUsableURLFailsUnsent) {
    const auto off = E2EERendezvousClient::make(http, runtime, "", {});
    std::vector<std::expected<void, SignalError>> results;
    for (const auto& baseURL : {std::optional<std::string>(), std::optional<std::string>("not a url")}) {
        off->publish(envelope(startWallMs), "HOST", std::string(secret), baseURL, queue,
                     [&](std::expected<void, SignalError> result) { results.push_back(result); });
    }
    runtime.runUntilIdle();
    EXPECT_TRUE(http->calls().empty());
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (SignalError{std::nullopt, "no usable signalling URL: \"\""}));
    }
}

TEST_F(E2EERendezvousClientTest, SubscriptionQueryAndAnErrorStatusBeforeAnyCallback) {
    const std::string topic = E2EESignalCrypto::deriveTopic(secret, "HOST");
    EXPECT_EQ(client->subscriptionURL("HOST", std::string(secret), std::nullopt, 0),
              base + "/" + topic + "/json?poll=0");
    EXPECT_EQ(client->subscriptionURL("HOST", std::string(secret), std::nullopt, 30),
              base + "/" + topic + "/json?poll=0&since=30s");

    auto stream = client->subscribe("HOST", std::string(secret), std::nullopt, 15, queue, recordingHandlers());
    ASSERT_TRUE(stream);
    auto call = http->calls().at(0);
    EXPECT_TRUE(call->streamed);
    EXPECT_EQ(call->request.idleTimeout, 120s);
    http->respond(*call, 500);
    runtime.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"error: Signal subscribe HTTP 500"});
    EXPECT_EQ(lastError->httpStatus, 500);
}

TEST_F(E2EERendezvousClientTest, ReadsReadinessAndOnlyFreshEnvelopesSealedWithTheSecret) {
    auto stream = client->subscribe("HOST", std::string(secret), std::nullopt, 0, queue, recordingHandlers());
    auto call = http->calls().at(0);
    const auto fresh = envelope(startWallMs - 300'000);
    for (const std::string& line : {
             std::string(R"({"event":"keepalive"})"),
             std::string(R"({"event":"open"})"),
             std::string("not json"),
             std::string(""),
             messageLine(envelope(startWallMs - 301'000)),
             messageLine(envelope(startWallMs + 301'000)),
             messageLine(fresh, "b3RoZXItc2VjcmV0LXBhaXJpbmcta2V5LTMyISE="),
             messageLine(fresh),
         }) {
        http->pushLine(*call, line);
    }
    runtime.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"ready"});
    EXPECT_EQ(envelopes, std::vector<SignalEnvelope>{fresh});

    stream->cancel();
    runtime.runUntilIdle();
    EXPECT_EQ(events.back(), "error: cancelled");
    EXPECT_TRUE(call->cancelled);
}

TEST_F(E2EERendezvousClientTest, AFirstMessageLineMakesTheStreamReadyThenDelivers) {
    auto stream = client->subscribe("HOST", std::string(secret), std::nullopt, 0, queue, recordingHandlers());
    http->pushLine(*http->calls().at(0), messageLine(envelope(startWallMs)));
    runtime.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"ready"});
    EXPECT_EQ(envelopes.size(), 1u);
}

TEST_F(E2EERendezvousClientTest, ASilentStreamIsCutBetween35And43Seconds) {
    auto stream = client->subscribe("HOST", std::string(secret), std::nullopt, 0, queue, recordingHandlers());
    auto call = http->calls().at(0);
    http->pushLine(*call, R"({"event":"open"})");
    runtime.advance(35s);
    EXPECT_EQ(events, std::vector<std::string>{"ready"});
    runtime.advance(8s);
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "error: cancelled"}));
    EXPECT_TRUE(call->cancelled);
}

TEST_F(E2EERendezvousClientTest, KeepalivesHoldAStreamOpenAndAStaleSecretEndsItQuietly) {
    bool current = true;
    auto handlers = recordingHandlers();
    handlers.isStillCurrent = [&] { return current; };
    auto stream = client->subscribe("HOST", std::string(secret), std::nullopt, 0, queue, handlers);
    auto call = http->calls().at(0);
    for (int i = 0; i < 10; ++i) {
        http->pushLine(*call, R"({"event":"keepalive"})");
        runtime.advance(30s);
    }
    EXPECT_EQ(events, std::vector<std::string>{"ready"});
    current = false;
    http->pushLine(*call, messageLine(envelope(runtime.clock().wallMs())));
    runtime.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "end"}));
    EXPECT_TRUE(envelopes.empty());
}

}  // namespace
}  // namespace e2ee_rendezvous_client_test
}  // namespace orvane
