#include <cstddef>
#include <cstdint>

#include "core/common/Log.h"
#include "core/transport/DatagramCodec.h"
#include "core/wire/PacketHeader.h"
#include "fuzz/FuzzInput.h"
#include "tests/host/session/support/SessionHarness.h"

// The single-UDP door: every datagram a punched or relayed peer sends to a
// session on the punch port, before and after its hello. The input is a mode
// byte (bit 0: the session is authenticated first) then datagrams, each a
// kind byte and its operands:
//   0 raw bytes: two-byte length, the datagram as it arrived
//   1 a plain datagram: channel byte, four-byte sequence, two-byte length,
//     the payload (the control channel's reliable chunks go here)
//   2 a datagram sealed under the session's key: channel byte, epoch byte,
//     four-byte sequence, two-byte length, the payload
// Nothing may crash, leak or hang.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    using namespace orvane::testing;
    Log::setMinimumLevel(LogLevel::error);
    fuzzing::FuzzInput input(ByteView(data, size));
    const uint8_t mode = input.byte();
    SessionHarness harness;
    auto session = harness.makeSingleUDPSession();
    session->start();
    harness.virtualRuntime().runUntilIdle();
    if ((mode & 1) != 0 &&
        !session->core().control.commitAuthentication(
            {.crypto = testCrypto(), .deviceName = "iPhone", .capabilities = {}, .negotiatedConfig = StreamConfig{}})) {
        __builtin_trap();
    }
    const DatagramCodec client(testCrypto(), DatagramCodec::Side::client);
    int migrations = 0;
    const SingleUDPMigration migrate = [&] { ++migrations; };
    for (int step = 0; step < 128 && !input.empty(); ++step) {
        Bytes datagram;
        switch (input.byte() % 3) {
            case 0: {
                const ByteView raw = input.bytes(input.u16());
                datagram.assign(raw.begin(), raw.end());
                break;
            }
            case 1: {
                const auto channel = static_cast<PacketChannel>(input.byte() % 11);
                const uint32_t sequence = input.u32();
                const ByteView payload = input.bytes(input.u16());
                datagram =
                    PacketHeader::make(channel, {}, 1, static_cast<uint16_t>(payload.size()), sequence, 0).serialize();
                datagram.insert(datagram.end(), payload.begin(), payload.end());
                break;
            }
            default: {
                const auto channel = static_cast<PacketChannel>(input.byte() % 11);
                const uint8_t epoch = input.byte();
                const uint32_t sequence = input.u32();
                const ByteView payload = input.bytes(input.u16());
                const auto header =
                    PacketHeader::make(channel, {}, epoch, static_cast<uint16_t>(payload.size()), sequence, 0);
                if (auto sealed = client.seal(header, payload)) datagram = std::move(*sealed);
                break;
            }
        }
        (void)session->handleIncomingSingleUDP(datagram, migrate);
        harness.virtualRuntime().runUntilIdle();
    }
    session->close("done", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    harness.virtualRuntime().runUntilIdle();
    return 0;
}
