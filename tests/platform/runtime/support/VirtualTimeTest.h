#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/VirtualRuntime.h"

namespace orvane {

// What ran, when (virtual milliseconds since the runtime started).
struct Event {
    std::string what;
    uint64_t atMs = 0;
    bool operator==(const Event&) const = default;
};

// A test on a fresh VirtualRuntime that records events with their virtual time.
// Only one task or runtime thread runs at a time, so record() needs no lock.
class VirtualTimeTest : public ::testing::Test {
  protected:
    void record(const std::string& what) {
        events.push_back({what, (runtime.clock().monotonicNs() - start) / 1'000'000});
    }

    VirtualRuntime runtime;
    const uint64_t start = runtime.clock().monotonicNs();
    std::vector<Event> events;
};

}  // namespace orvane
