#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/Log.h"
#include "core/control/ControlFraming.h"
#include "fuzz/FuzzInput.h"
#include "tests/host/session/support/HandshakeRig.h"

// A TCP control connection of a real session with its own dispatcher, from
// the first byte: what anybody may send before the hello, and what a paired
// client may ask for once it is welcomed. The input is a mode byte then a
// script of steps:
//   mode bit 0: a valid hello opens the connection (the handlers behind it
//               are reached); bit 1: it offers sealed control, so that each
//               step's text is sealed under the welcome's key
//   each step: an operation byte, then
//     0 bytes for the stream: two-byte length, the bytes
//     1 one control message: two-byte length, its JSON text, framed (and
//       sealed when the connection is)
//     2 time moves by the next byte × 50 ms
// Nothing may crash, leak or hang.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    using namespace orvane::testing;
    using namespace std::chrono_literals;
    Log::setMinimumLevel(LogLevel::error);
    fuzzing::FuzzInput input(ByteView(data, size));
    const uint8_t mode = input.byte();
    HandshakeRig rig;
    rig.startSession();
    if ((mode & 1) != 0) {
        rig.sendHello(signedHello(
            "iPad", ClientCapabilities{.deviceName = "iPad", .supportsControlAEAD = (mode & 2) != 0}, nonceOf(1)));
        if (!rig.session->flags().isAuthenticated) __builtin_trap();
        (void)rig.received();  // takes the welcome's key
    }
    for (int step = 0; step < 64 && !input.empty() && !rig.session->flags().isClosed; ++step) {
        switch (input.byte() % 3) {
            case 0: {
                const ByteView bytes = input.bytes(input.u16());
                rig.send(Bytes(bytes.begin(), bytes.end()));
                break;
            }
            case 1: {
                const ByteView text = input.bytes(input.u16());
                if (rig.crypto && (mode & 2) != 0) {
                    rig.send(*ControlFraming::encodeEncryptedPayload(
                        text, *rig.crypto, {.sequence = ++rig.clientSequence, .epoch = 1, .isHostToClient = false}));
                } else {
                    Bytes frame;
                    appendBigEndian(frame, static_cast<uint32_t>(text.size()));
                    frame.insert(frame.end(), text.begin(), text.end());
                    rig.send(frame);
                }
                break;
            }
            default: rig.time().advance(50ms * input.byte()); break;
        }
    }
    rig.session->close("done", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    rig.time().runUntilIdle();
    return 0;
}
