#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/reachability/PunchPacketWire.h"
#include "core/reachability/STUNBinding.h"
#include "core/wire/PacketHeader.h"
#include "fuzz/FuzzInput.h"
#include "platform/runtime/VirtualClock.h"

// What the punch port does with a datagram before any session sees it: a
// STUN answer gives the public mapping, a relay frame is unwrapped, and a
// probe's punch packet is checked for its MAC and age. The input is a mode
// byte then the datagram:
//   mode bit 0 clear: the datagram as it arrived
//   mode bit 0 set:   a genuine probe is built from the next 26 bytes (nonce,
//                     role, flags, a signed clock skew in minutes, header
//                     channel) and the rest is appended, so the MAC check
//                     passes and the fields behind it are reached
// A packet that verifies must carry the fields it was built with.
namespace {

using namespace orvane;

constexpr std::string_view secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";
constexpr int64_t wallMs = 1'800'000'000'000;

const VirtualClock& fixedClock() {
    static VirtualClock* const clock = [] {
        auto* made = new VirtualClock();
        made->setWallMs(wallMs);
        return made;
    }();
    return *clock;
}

void receive(ByteView datagram) {
    if (STUNBinding::isBindingSuccessResponse(datagram)) {
        (void)STUNBinding::transactionID(datagram);
        if (const auto mapped = STUNBinding::mappedAddress(datagram); mapped && mapped->ip.empty()) __builtin_trap();
        return;
    }
    if (RelayFrame::isFrame(datagram)) datagram = datagram.subspan(RelayFrame::headerSize);
    const auto header = PacketHeader::deserialize(datagram);
    if (!header) return;
    const auto payload = PunchPacketWire::probePayload(datagram);
    if (!payload) return;
    if (payload->size() > datagram.size() - PacketHeader::byteSize) __builtin_trap();
    (void)PunchPacketWire::verify(*payload, secret, PunchPacketWire::defaultMaxAge, fixedClock());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(ByteView(data, size));
    if ((input.byte() & 1) == 0) {
        receive(input.rest());
        return 0;
    }
    const ByteView nonceBytes = input.bytes(PunchPacketWire::sessionNonceSize);
    const Bytes nonce(nonceBytes.begin(), nonceBytes.end());
    const uint8_t role = input.byte();
    const uint8_t flags = input.byte();
    const auto skewMinutes = static_cast<int8_t>(input.byte());
    const bool acknowledgement = input.flag();
    const uint64_t timestampUs = static_cast<uint64_t>((wallMs + int64_t(skewMinutes) * 60'000) * 1000);
    const auto packet = PunchPacketWire::build(secret, nonce, role, flags, timestampUs);
    if (!packet) {
        if (nonce.size() == PunchPacketWire::sessionNonceSize) __builtin_trap();
        return 0;
    }
    const ByteView tail = input.bytes(2048);
    Bytes datagram = PacketHeader::make(acknowledgement ? PacketChannel::probeAck : PacketChannel::probe, {}, 0,
                                        static_cast<uint16_t>(packet->size() + tail.size()), 0, 0)
                         .serialize();
    datagram.insert(datagram.end(), packet->begin(), packet->end());
    datagram.insert(datagram.end(), tail.begin(), tail.end());
    receive(datagram);
    const auto fields = PunchPacketWire::verify(*packet, secret, PunchPacketWire::defaultMaxAge, fixedClock());
    // Five minutes either way is the edge of the age window: either answer holds there.
    const int distance = std::abs(int(skewMinutes));
    if ((distance < 5 && !fields) || (distance > 5 && fields)) __builtin_trap();
    if (fields && (fields->sessionNonce != nonce || fields->role != role || fields->flags != flags)) __builtin_trap();
    return 0;
}
