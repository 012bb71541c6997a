#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "core/bridge/KorvellInputTranslator.h"
#include "core/bridge/KorvellRealtimePacket.h"
#include "core/wire/InputEvent.h"

// A companion's payload takes the bridge's input path: decoded, then handed
// to one translator that lives across inputs, as the bridge's does. Every
// event must survive the wire (finite floats, a drag scale above 0, valid
// text), and one packet may give no more events than a bound linear in its
// length: a key combo of many modifier pieces is the largest case, 32 events
// per piece of at least three bytes.

namespace {

using namespace orvane;

bool floatsAreFinite(const InputEvent& event) {
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, InputEvent::MouseMoveRel>) {
                return std::isfinite(e.dx) && std::isfinite(e.dy);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseButton>) {
                return e.x == -1 && e.y == -1;
            } else if constexpr (std::is_same_v<E, InputEvent::Scroll>) {
                return std::isfinite(e.dx) && std::isfinite(e.dy) && e.x == -1 && e.y == -1;
            } else if constexpr (std::is_same_v<E, InputEvent::Magnify>) {
                return std::isfinite(e.delta) && e.delta != 0;
            } else if constexpr (std::is_same_v<E, InputEvent::WindowDragScale>) {
                return std::isfinite(e.dx) && std::isfinite(e.dy) && std::isfinite(e.scale) && e.scale > 0;
            } else {
                return true;
            }
        },
        event.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KorvellInputTranslator translator(1.0);
    const auto packet = KorvellRealtimePacket::decodePayload(ByteView(data, size));
    if (!packet) return 0;
    const auto events = translator.translate(*packet);
    if (events.size() > 32 * (size / 3 + 1) + 200) __builtin_trap();
    for (const auto& event : events) {
        if (!floatsAreFinite(event)) __builtin_trap();
        if (!InputEvent::deserialize(event.serialize())) __builtin_trap();
    }
    if (translator.isGamepadActive() && size % 7 == 0) {
        const auto released = translator.releaseAllHeldControls();
        if (released.size() > 5 || translator.isGamepadActive()) __builtin_trap();
    }
    return 0;
}
