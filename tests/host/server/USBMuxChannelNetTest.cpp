// The USB channel on a real Unix socket pair: what the socket takes at once
// is written, and the channel's back-pressure knows it.

#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>

#include <gtest/gtest.h>

#include "host/server/USBMuxChannel.h"
#include "platform/net/AsioStreamConnection.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/platform/net/support/Eventually.h"

namespace orvane {
namespace {

// The video frames the far end has read so far, by their first payload byte.
std::vector<uint8_t> videoFramesRead(int fd, Bytes& received) {
    uint8_t chunk[4096];
    ssize_t count;
    while ((count = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
        received.insert(received.end(), chunk, chunk + count);
    }
    std::vector<uint8_t> fills;
    size_t offset = 0;
    while (auto next = USBStreamFraming::decodeNext(received, offset, true)) {
        if (!*next) break;
        if ((*next)->type == USBFrameType::videoFrame) fills.push_back((*next)->payload.at(0));
    }
    return fills;
}

// Delta frames leaving faster than the read queue could run a completion
// for each: none is held back as if the device read slowly.
TEST(USBMuxChannelNetTest, DeltaFramesTheSocketTakesAtOnceAreNeverHeldBack) {
    ThreadRuntime runtime;
    NetIo io(runtime);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto context = io.context();
    auto strand = asio::make_strand(*context);
    asio::local::stream_protocol::socket socket(strand);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto connection = std::make_shared<AsioStreamConnection>(context, strand, std::move(socket), "pair");
    auto queue = runtime.makeQueue("test.usb.rx");
    connection->setStateHandler([](const NetState&) {});
    connection->start(queue);
    auto channel = USBMuxChannel::create(runtime, {.deviceID = 1, .connection = connection, .readQueue = queue});

    // Key frames (never dropped) until the started connection writes one at
    // once, which leaves nothing pending.
    size_t keyFrames = 0;
    ASSERT_TRUE(testing::eventually([&] {
        channel->sendVideoFrame(Bytes(40, 0), true);
        ++keyFrames;
        return channel->debugState().pendingVideoFrames == 0;
    }));
    for (uint8_t frame = 1; frame <= 5; ++frame) {
        channel->sendVideoFrame(Bytes(40, frame), false);
        EXPECT_EQ(channel->debugState().pendingVideoFrames, 0);
    }

    Bytes received;
    std::vector<uint8_t> expected(keyFrames, 0);
    for (uint8_t frame = 1; frame <= 5; ++frame) expected.push_back(frame);
    EXPECT_TRUE(testing::eventually([&] { return videoFramesRead(fds[1], received) == expected; }));
    channel->close("test over");
    connection->cancel();
    ::close(fds[1]);
}

}  // namespace
}  // namespace orvane
