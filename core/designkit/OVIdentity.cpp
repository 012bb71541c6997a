#include "core/designkit/OVIdentity.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvane {

OVPlatformGlyphLook platformGlyphLook(OVHostKind kind, double size, bool circular) {
    return OVPlatformGlyphLook{
        .size = size,
        .isCircular = circular,
        .cornerRadius = circular ? size / 2 : std::max(0.28 * size, 6.0),
        .symbol = ovSymbol(kind),
        .symbolPointSize = std::max(0.45 * size, 11.0),
    };
}

std::string pathBadgeText(std::string_view title, std::optional<int> rttMs) {
    if (!rttMs) return std::string(title);
    if (*rttMs < 1000) return fmt::format("{} · {} ms", title, *rttMs);
    return fmt::format("{} · —", title);
}

}  // namespace orvane
