#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bridge/KorvellBridgePairedDevice.h"

// The stored list of paired devices, read back from whatever the item holds.
// A list decodes whole or not at all; a decoded list has only finite times,
// and encoding it and decoding again gives the same list.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane;
    const auto list = decodeKorvellDeviceList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!list) return 0;
    for (const auto& device : *list) {
        if (!std::isfinite(device.boundAt) || !std::isfinite(device.lastSeen)) __builtin_trap();
    }
    const auto text = encodeKorvellDeviceList(*list);
    if (!text) __builtin_trap();
    const auto again = decodeKorvellDeviceList(*text);
    if (!again || *again != *list) __builtin_trap();
    return 0;
}
