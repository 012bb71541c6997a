#include <cstddef>
#include <cstdint>

#include "host/catalog/CatalogFiles.h"

// "staged_windows.json" and "last-workspace.json" sit in the user's data
// folder, where another program of the user may have left anything. Either
// decoder gives a whole file or a reason; a decoded file must encode again
// and decode to the same records (JSON cannot carry a non-finite frame, so
// re-encoding never fails on what was decoded).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvane::ByteView bytes(data, size);
    if (auto records = orvane::CatalogFiles::decodeStagedWindows(bytes)) {
        auto encoded = orvane::CatalogFiles::encode(*records);
        if (!encoded || orvane::CatalogFiles::decodeStagedWindows(*encoded) != records) __builtin_trap();
    }
    if (auto envelope = orvane::CatalogFiles::decodeSuspendedWorkspace(bytes)) {
        auto encoded = orvane::CatalogFiles::encode(*envelope);
        if (!encoded || orvane::CatalogFiles::decodeSuspendedWorkspace(*encoded) != envelope) __builtin_trap();
    }
    return 0;
}
