#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "core/security/PersistentHandshakeNonceStore.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ScratchFolder.h"

// The handshake nonce store's file load. The input is three setting bytes
// then the file itself:
//   0 capacity: 0 = 4096, else that many
//   1 time-to-live: 0 = 600 s, 1 = none (0), 2 = negative, 3 = NaN, else 10 s per unit
//   2 clock: 0xFF = the largest int64, 0xFE = the smallest, else
//     1,700,000,000,000 ms plus one minute per unit of the signed byte
//   3 the file's bytes
// The file goes into a private scratch folder; the store loads it, a fresh
// nonce is claimed (which rewrites the file), and a second store loads what
// the first wrote. Nothing may crash, hang or grow past the capacity, and the
// rewritten file must load back to the same set.
namespace {

namespace fs = std::filesystem;
using orvane::ByteView;
using orvane::PersistentHandshakeNonceStore;

double timeToLiveFrom(uint8_t setting) {
    switch (setting) {
        case 0: return PersistentHandshakeNonceStore::defaultTimeToLive;
        case 1: return 0;
        case 2: return -1;
        case 3: return std::nan("");
        default: return 10.0 * setting;
    }
}

int64_t nowFrom(uint8_t setting) {
    if (setting == 0xFF) return std::numeric_limits<int64_t>::max();
    if (setting == 0xFE) return std::numeric_limits<int64_t>::min();
    return 1'700'000'000'000 + int64_t{static_cast<int8_t>(setting)} * 60'000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const orvane::fuzzing::ScratchFolder scratch("orvane-fuzz-nonces");
    const fs::path file = scratch.path() / "handshake_nonces.json";
    orvane::fuzzing::FuzzInput input(ByteView(data, size));
    const uint8_t capacitySetting = input.byte();
    const int capacity = capacitySetting == 0 ? PersistentHandshakeNonceStore::defaultCapacity : capacitySetting;
    const double timeToLive = timeToLiveFrom(input.byte());
    const int64_t now = nowFrom(input.byte());
    const ByteView contents = input.rest();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
        if (!out) __builtin_trap();
    }

    PersistentHandshakeNonceStore store(file, timeToLive, capacity, [now] { return now; });
    if (store.count() > store.capacity()) __builtin_trap();
    const uint8_t fresh[] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                             0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
    const bool known = store.contains(fresh);
    const bool claimed = store.claim(fresh);
    if (claimed == known || !store.contains(fresh) || store.claim(fresh)) __builtin_trap();
    if (store.claim(ByteView(fresh, PersistentHandshakeNonceStore::minimumNonceBytes - 1))) __builtin_trap();
    if (store.count() > store.capacity()) __builtin_trap();
    if (!claimed) return 0;

    // The claim rewrote the file: it must hold the same set.
    PersistentHandshakeNonceStore again(file, timeToLive, capacity, [now] { return now; });
    if (again.count() != store.count() || !again.contains(fresh)) __builtin_trap();
    return 0;
}
