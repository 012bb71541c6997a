#include "core/control/USBClientConnection.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/control/USBControlFraming.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class USBClientConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [near, far] = InMemoryStreamConnection::makePair({"::ffff:127.0.0.1", 50000});
        host = far;
        connection = USBClientConnection::create(runtime, near);
    }
    void TearDown() override {
        connection->close(false);
        runtime.runUntilIdle();
    }

    USBClientConnection::ChunkHandler collectInto(Bytes& into) {
        return [&into](const Bytes& chunk) { into.insert(into.end(), chunk.begin(), chunk.end()); };
    }
    USBClientConnection::CloseHandler recordCloseInto(std::vector<std::optional<NetError>>& into) {
        return [&into](const std::optional<NetError>& error) { into.push_back(error); };
    }

    VirtualRuntime runtime;
    std::shared_ptr<InMemoryStreamPeer> host;
    std::shared_ptr<USBClientConnection> connection;
};

TEST_F(USBClientConnectionTest, HandoffDeliversUnreadThenBufferedThenLiveBytesInOrder) {
    Bytes first;
    std::vector<std::optional<NetError>> closes;
    connection->start(collectInto(first), recordCloseInto(closes));
    host->send(Bytes{1, 2, 3});
    runtime.runUntilIdle();
    EXPECT_EQ(first, (Bytes{1, 2, 3}));

    // The first consumer read 1 2 3, used 1, and leaves; bytes that arrive
    // while nobody listens are kept.
    connection->handoffConsumer({}, nullptr, nullptr);
    runtime.runUntilIdle();
    host->send(Bytes{4, 5});
    runtime.runUntilIdle();
    Bytes second;
    connection->handoffConsumer(Bytes{2, 3}, collectInto(second), recordCloseInto(closes));
    runtime.runUntilIdle();
    host->send(Bytes{6});
    runtime.runUntilIdle();
    EXPECT_EQ(second, (Bytes{2, 3, 4, 5, 6}));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_TRUE(closes.empty());
}

TEST_F(USBClientConnectionTest, ALateConsumerGetsTheBufferedBytesAndTheStoredError) {
    std::vector<std::optional<NetError>> firstCloses;
    connection->start(nullptr, recordCloseInto(firstCloses));
    host->send(Bytes{7, 8});
    runtime.runUntilIdle();
    const NetError reset = NetError::from("stream receive", std::make_error_code(std::errc::connection_reset));
    host->fail(reset);
    runtime.runUntilIdle();
    ASSERT_EQ(firstCloses.size(), 1u);
    EXPECT_EQ(firstCloses[0], reset);
    EXPECT_TRUE(host->isCancelled());

    Bytes late;
    std::vector<std::optional<NetError>> lateCloses;
    connection->handoffConsumer({}, collectInto(late), recordCloseInto(lateCloses));
    runtime.runUntilIdle();
    EXPECT_EQ(late, (Bytes{7, 8}));
    EXPECT_EQ(lateCloses, std::vector<std::optional<NetError>>{reset});
    EXPECT_EQ(firstCloses.size(), 1u);
}

TEST_F(USBClientConnectionTest, AnOrderlyEndIsToldOnceWithoutAnError) {
    std::vector<std::optional<NetError>> closes;
    connection->start(nullptr, recordCloseInto(closes));
    host->closeSending();
    runtime.runUntilIdle();
    EXPECT_EQ(closes, std::vector<std::optional<NetError>>{std::nullopt});
}

TEST_F(USBClientConnectionTest, FlushingCloseSendsOneStopStreamFrameThenCancels) {
    std::vector<std::optional<NetError>> closes;
    connection->start(nullptr, recordCloseInto(closes));
    runtime.runUntilIdle();
    connection->close(true);
    connection->close(true);
    connection->flushStopSynchronouslyOnTerminate();
    runtime.runUntilIdle();
    EXPECT_EQ(host->received(), *USBControlFraming::encodeControl(ControlMessage::StopStream{}));
    EXPECT_TRUE(host->isCancelled());
    EXPECT_TRUE(closes.empty());

    std::vector<std::optional<WireError>> results;
    connection->sendFrame(USBFrameType::keepalive, {},
                          [&](const std::optional<WireError>& error) { results.push_back(error); });
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->domain, "OrvaneUSB");
    EXPECT_EQ(results[0]->code, -23);
    EXPECT_EQ(results[0]->description, "USB connection closed");
}

TEST_F(USBClientConnectionTest, TerminateFlushWaitsForTheWriteOnABlockingQueue) {
    connection->start(nullptr, nullptr);
    runtime.runUntilIdle();
    auto terminating = runtime.makeBlockingQueue("test.terminate");
    bool done = false;
    terminating->async([&] {
        connection->flushStopSynchronouslyOnTerminate();
        done = true;
    });
    runtime.runUntilIdle();
    EXPECT_TRUE(done);
    EXPECT_EQ(host->received(), *USBControlFraming::encodeControl(ControlMessage::StopStream{}));
    EXPECT_TRUE(host->isCancelled());
}

TEST_F(USBClientConnectionTest, SendFrameFramesThePayload) {
    connection->start(nullptr, nullptr);
    std::vector<std::optional<WireError>> results;
    connection->sendFrame(USBFrameType::control, Bytes{'a', 'b', 'c'},
                          [&](const std::optional<WireError>& error) { results.push_back(error); });
    runtime.runUntilIdle();
    EXPECT_EQ(host->received(), (Bytes{2, 0, 0, 0, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(results, std::vector<std::optional<WireError>>{std::nullopt});
}

}  // namespace
}  // namespace orvane
