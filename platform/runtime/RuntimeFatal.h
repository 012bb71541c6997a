#pragma once

#include <string_view>

namespace orvane {

// Reports a misuse of the runtime that would otherwise deadlock or corrupt the
// schedule (for example waiting on a virtual signal from a queue task) and
// aborts. Programming errors only; never for conditions a caller can cause
// with outside input.
[[noreturn]] void runtimeFatal(std::string_view message);

}  // namespace orvane
