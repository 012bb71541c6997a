#include "platform/net/NetError.h"

#include <fmt/format.h>

namespace orvane {

NetError NetError::from(std::string_view operation, std::error_code code) {
    // Asio reports errno values under its own category, which std::errc does
    // not compare equal to; callers get the system category instead.
    if (std::string_view(code.category().name()) == "asio.system") code = {code.value(), std::system_category()};
    return {code, fmt::format("{}: {}", operation, code.message())};
}

}  // namespace orvane
