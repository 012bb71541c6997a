#include "platform/store/StoreError.h"

#include <fmt/format.h>

#include <system_error>

namespace orvane {

StoreError StoreError::fromErrno(std::string_view operation, const std::filesystem::path& path, int errnoValue) {
    // std::generic_category gives strerror's text without strerror's shared buffer.
    return {
        .kind = StoreErrorKind::system,
        .code = errnoValue,
        .description = fmt::format("{} {}: {}", operation, path.string(), std::generic_category().message(errnoValue))};
}

StoreError StoreError::make(StoreErrorKind kind, std::string description) {
    return {.kind = kind, .code = 0, .description = std::move(description)};
}

}  // namespace orvane
