#include "platform/net/CurlHttpClient.h"

#include <gtest/gtest.h>

#include "platform/runtime/ThreadRuntime.h"
#include "support/Collected.h"
#include "support/NtfyStandIn.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<HttpResponse, HttpError>;

class CurlHttpClientNetTest : public ::testing::Test {
  protected:
    HttpRequest request(std::string method, std::string path) {
        HttpRequest made;
        made.method = std::move(method);
        made.url = server.baseURL() + path;
        made.headers = {{"User-Agent", "Orvane/1.1"}};
        made.idleTimeout = 4s;
        return made;
    }

    ThreadRuntime runtime;
    NetIo io{runtime};
    std::shared_ptr<SerialQueue> queue = runtime.makeQueue("http test");
    testing::NtfyStandIn server;
    CurlHttpClient client{io};
    testing::Collected<Result> results;
    testing::Collected<std::string> lines;
};

TEST_F(CurlHttpClientNetTest, PostsABodyAndReportsEveryStatus) {
    auto post = request("POST", "/ov1-topic");
    post.headers.emplace_back("Content-Type", "text/plain");
    post.body = {'s', 'e', 'a', 'l', 'e', 'd'};
    client.send(post, queue, [this](Result result) { results.add(std::move(result)); });
    ASSERT_TRUE(results.waitFor(1));
    ASSERT_TRUE(results.values()[0]);
    EXPECT_EQ(results.values()[0]->status, 200);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "sealed");
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Orvane/1.1");
    EXPECT_EQ(seen[0].headers.at("content-type"), "text/plain");

    server.forceStatus(404);
    client.send(request("GET", "/v1/health"), queue, [this](Result result) { results.add(std::move(result)); });
    ASSERT_TRUE(results.waitFor(2));
    ASSERT_TRUE(results.values()[1]);
    EXPECT_EQ(results.values()[1]->status, 404);
}

TEST_F(CurlHttpClientNetTest, StreamsLinesWithEveryLineEndAndDropsOverlongOnes) {
    const std::string overlong(HttpClient::maxLineBytes + 1, 'x');
    server.setRawBody("one\ntwo\r\nthree\r" + overlong + "\nfour\n\nlast");
    client.stream(
        request("GET", "/raw"), queue, [this](std::string line) { lines.add(std::move(line)); },
        [this](Result result) { results.add(std::move(result)); });
    ASSERT_TRUE(results.waitFor(1));
    ASSERT_TRUE(results.values()[0]);
    EXPECT_EQ(results.values()[0]->status, 200);
    const std::vector<std::string> expected = {"one", "two", "three", "four", "", "last"};
    EXPECT_EQ(lines.values(), expected);
}

TEST_F(CurlHttpClientNetTest, AStreamAnsweredWithAnErrorStatusHandsOverNoLine) {
    server.forceStatus(500);
    client.stream(
        request("GET", "/ov1-topic/json?poll=0"), queue, [this](std::string line) { lines.add(std::move(line)); },
        [this](Result result) { results.add(std::move(result)); });
    ASSERT_TRUE(results.waitFor(1));
    ASSERT_TRUE(results.values()[0]);
    EXPECT_EQ(results.values()[0]->status, 500);
    EXPECT_EQ(lines.size(), 0u);
}

TEST_F(CurlHttpClientNetTest, CancellingAnOpenStreamCompletesOnceWithCancelled) {
    auto task = client.stream(
        request("GET", "/ov1-topic/json?poll=0"), queue, [this](std::string line) { lines.add(std::move(line)); },
        [this](Result result) { results.add(std::move(result)); });
    ASSERT_TRUE(lines.waitFor(1));
    EXPECT_EQ(lines.values()[0], R"({"event":"open","topic":"ov1-topic"})");
    task->cancel();
    task->cancel();
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_FALSE(results.waitFor(2, 100ms));
    ASSERT_FALSE(results.values()[0]);
    EXPECT_TRUE(results.values()[0].error().isCancelled());
    for (int i = 0; i < 200 && server.openStreams() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.openStreams(), 0u);
}

TEST_F(CurlHttpClientNetTest, PutsABodyFollowsRedirectsOnlyWhenAskedAndCapsTheBody) {
    server.script("PUT", "/file", {.status = 201, .body = "{}"});
    server.script("GET", "/moved", {.status = 302, .headers = {{"Location", "/file"}}});
    server.script("GET", "/file", {.body = std::string(1000, 'b')});
    // One at a time, so that the results come in the order of the requests.
    const auto sendAndWait = [&](const HttpRequest& sent) {
        const size_t before = results.size();
        client.send(sent, queue, [this](Result result) { results.add(std::move(result)); });
        return results.waitFor(before + 1);
    };
    auto put = request("PUT", "/file");
    put.body = {'{', '}'};
    ASSERT_TRUE(sendAndWait(put));
    auto moved = request("GET", "/moved");
    ASSERT_TRUE(sendAndWait(moved));
    moved.maxRedirects = 1;
    ASSERT_TRUE(sendAndWait(moved));
    moved.maxBodyBytes = 999;
    ASSERT_TRUE(sendAndWait(moved));

    const auto values = results.values();
    ASSERT_TRUE(values[0] && values[1] && values[2]);
    EXPECT_EQ(values[0]->status, 201);
    EXPECT_EQ(server.requests()[0].method, "PUT");
    EXPECT_EQ(server.requests()[0].body, "{}");
    EXPECT_EQ(values[1]->status, 302);
    EXPECT_EQ(values[2]->status, 200);
    EXPECT_EQ(values[2]->body.size(), 1000u);
    ASSERT_FALSE(values[3]);
    EXPECT_EQ(values[3].error().description, "response body too large");
}

TEST_F(CurlHttpClientNetTest, ARefusedConnectionCarriesCurlsText) {
    HttpRequest refused = request("GET", "/v1/health");
    refused.url = "http://127.0.0.1:1/v1/health";
    client.send(refused, queue, [this](Result result) { results.add(std::move(result)); });
    ASSERT_TRUE(results.waitFor(1));
    ASSERT_FALSE(results.values()[0]);
    EXPECT_FALSE(results.values()[0].error().description.empty());
    EXPECT_FALSE(results.values()[0].error().isCancelled());
}

}  // namespace
}  // namespace orvane
