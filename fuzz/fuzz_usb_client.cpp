#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/common/Log.h"
#include "fuzz/FuzzInput.h"
#include "host/server/USBMuxChannel.h"
#include "platform/net/InMemoryStreamConnection.h"
#include "platform/runtime/VirtualRuntime.h"

// One stream a cable-attached device opened to the host, from the host's
// beacon on: what the device sends, cut into receives as it likes, with the
// session attaching, authenticating and sending video in between. The input
// is a script of steps, each an operation byte and its operands:
//   0 the device sends a chunk: two-byte length, then the bytes
//   1 the session attaches
//   2 the session's authentication changes: one flag byte
//   3 time moves: the byte × 100 ms
//   4 the device ends its stream
//   5 the host sends a video frame: flag (key frame), two-byte size
// The channel promotes at most once, never queues more frames than it may
// for a session that has not attached.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    using namespace std::chrono_literals;
    Log::setMinimumLevel(LogLevel::error);
    fuzzing::FuzzInput input(ByteView(data, size));
    VirtualRuntime runtime;
    const auto queue = runtime.makeQueue("usb.rx");
    auto [near, device] = InMemoryStreamConnection::makePair({"/var/run/usbmuxd", 0});
    near->start(queue);
    int promotions = 0;
    const USBMuxChannel::Params params{};
    auto channel = USBMuxChannel::create(
        runtime, {.deviceID = 4,
                  .serialNumber = "SERIAL",
                  .connection = near,
                  .readQueue = queue,
                  .onPromotedToSession = [&](std::shared_ptr<USBMuxChannel>, Bytes) { ++promotions; },
                  .onChannelClosedForWatcher = [](int64_t, const USBMuxChannel*) {},
                  .params = params});
    channel->start({.hostID = "HOST-1", .hostName = "Studio", .hostOS = "macOS"});
    runtime.runUntilIdle();

    bool attached = false;
    for (int step = 0; step < 256 && !input.empty(); ++step) {
        switch (input.byte() % 6) {
            case 0: device->send(input.bytes(input.u16())); break;
            case 1:
                if (!attached)
                    channel->attachSessionConsumer([](USBFrameType, const Bytes&) {}, [](const std::string&) {});
                attached = true;
                break;
            case 2: channel->setAuthenticated(input.flag()); break;
            case 3: runtime.advance(100ms * input.byte()); break;
            case 4: device->closeSending(); break;
            default: {
                const bool key = input.flag();
                channel->sendVideoFrame(Bytes(input.u16() % 4096, 0x5A), key);
                break;
            }
        }
        runtime.runUntilIdle();
        const auto state = channel->debugState();
        if (promotions > 1 || state.queuedSessionFrames > params.maxQueuedSessionFrames) __builtin_trap();
    }
    channel->close("done");
    runtime.runUntilIdle();
    return 0;
}
