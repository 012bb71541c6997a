#include "platform/runtime/RuntimeFatal.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

namespace orvane {

void runtimeFatal(std::string_view message) {
    fmt::print(stderr, "orvane runtime: {}\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvane
