#pragma once

// Allocation counting for the benchmarks that report allocations per frame,
// send or datagram. Included by exactly one source of each benchmark program:
// it replaces the global allocation functions.

#include <openssl/crypto.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace orvane::bench {

// On unless a benchmark gates counting around its timed part.
inline std::atomic<bool> countingAllocations{true};
// Only allocations of at least this many bytes count; 0 counts all.
inline std::atomic<size_t> countedFromBytes{0};
inline std::atomic<uint64_t> allocations{0};

inline void countAllocation(size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed) &&
        size >= countedFromBytes.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// OpenSSL's own allocations count too: a cipher that allocated per call
// would show in the figures. Call before the first OpenSSL use.
inline void countOpenSSLAllocations() {
    CRYPTO_set_mem_functions(
        [](size_t size, const char*, int) {
            countAllocation(size);
            return std::malloc(size);
        },
        [](void* block, size_t size, const char*, int) {
            countAllocation(size);
            return std::realloc(block, size);
        },
        [](void* block, const char*, int) { std::free(block); });
}

}  // namespace orvane::bench

// Kept out of line, and the warning silenced, because GCC cannot see that
// these replacements pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
[[gnu::noinline]] void* operator new(std::size_t size) {
    orvane::bench::countAllocation(size);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
    orvane::bench::countAllocation(size);
    const auto align = static_cast<std::size_t>(alignment);
    if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
