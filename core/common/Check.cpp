#include "core/common/Check.h"

#include <cstdio>
#include <cstdlib>

namespace orvane::detail {

CheckFailure::CheckFailure(const char* file, int line, const char* condition)
    : file_(file), line_(line), condition_(condition) {}

CheckFailure::~CheckFailure() {
    if (message_.empty()) {
        fmt::print(stderr, "{}:{}: check failed: {}\n", file_, line_, condition_);
    } else {
        fmt::print(stderr, "{}:{}: check failed: {}: {}\n", file_, line_, condition_, message_);
    }
    std::fflush(stderr);
    std::abort();
}

void checkFailed(const char* file, int line, std::string_view message) {
    fmt::print(stderr, "{}:{}: {}\n", file, line, message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvane::detail
