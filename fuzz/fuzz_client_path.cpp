#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/input/FilePathPolicy.h"
#include "host/input/MacFileService.h"

// A path is whatever a client sends: the policy must turn it into an
// absolute, folded path within the limits or refuse it, and an upload name
// must come out as one plain name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const orvane::FilePathPolicy policy(
        {.home = "/nonexistent-home/ann", .transferFolder = "/nonexistent-home/ann/Downloads/OrvaneTransfers"});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto path = policy.standardized(text)) {
        if (path->empty() || path->front() != '/' || path->size() > orvane::FilePathPolicy::maxPathBytes) {
            __builtin_trap();
        }
        if (path->find("/./") != std::string::npos || path->find("/../") != std::string::npos ||
            path->find('\0') != std::string::npos) {
            __builtin_trap();
        }
        (void)policy.isBlocked(*path);
        (void)policy.isAllowedWriteDirectory(*path);
    }
    // Dots are paired off before NULs are dropped, so "a.\0." gives "a..":
    // harmless inside one name, which still never is "." or "..".
    const std::string name = orvane::MacFileService::sanitizedUploadFileName(text, 0);
    const bool hadNul = text.find('\0') != std::string_view::npos;
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        name.front() == '.' || (!hadNul && name.find("..") != std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}
