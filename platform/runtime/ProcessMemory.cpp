#include "platform/runtime/ProcessMemory.h"

#include <malloc.h>

// AddressSanitizer keeps its own heap: the C library's calls would reach an
// allocator nothing uses. g++ says so with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_OWN_HEAP_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_OWN_HEAP_SANITIZER 1
#endif
#endif

namespace orvane::ProcessMemory {

#if defined(ORVANE_OWN_HEAP_SANITIZER)
void capArenas(int) {}
void returnFreedMemory() {}
#else
void capArenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }
void returnFreedMemory() { ::malloc_trim(0); }
#endif

}  // namespace orvane::ProcessMemory
