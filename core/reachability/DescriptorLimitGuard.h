#pragma once

#include <sys/resource.h>

namespace orvane {

// Raises the process's soft descriptor limit (RLIMIT_NOFILE) to the smaller
// of the hard limit and `wanted` while at least one guard lives, for a burst
// that holds a few hundred sockets at once. The last guard to go puts back
// the soft limit the first one found, unless something else changed the
// limit since. Failures leave the limit as it is. Process-wide; guards may
// come and go on any thread.
class DescriptorLimitGuard {
  public:
    static constexpr rlim_t defaultWanted = 1024;

    explicit DescriptorLimitGuard(rlim_t wanted = defaultWanted);
    ~DescriptorLimitGuard();
    DescriptorLimitGuard(const DescriptorLimitGuard&) = delete;
    DescriptorLimitGuard& operator=(const DescriptorLimitGuard&) = delete;
};

}  // namespace orvane
