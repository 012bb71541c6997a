#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/designkit/OVHostCopy.h"
#include "core/designkit/OVStatus.h"

namespace orvane {

// The host's identity tile and the label of one network path, as numbers and
// texts; the page draws them.

// The platform glyph: the kind's symbol on a quiet plate (a circle, or a
// rounded square of radius max(0.28 × size, 6)), the symbol at
// max(0.45 × size, 11) points, plate in ovSurface2 edged with ovHairline.
struct OVPlatformGlyphLook {
    double size = 0;
    bool isCircular = false;
    double cornerRadius = 0;  // of the rounded square; size / 2 for a circle
    std::string_view symbol{};
    double symbolPointSize = 0;
    friend bool operator==(const OVPlatformGlyphLook&, const OVPlatformGlyphLook&) = default;
};
OVPlatformGlyphLook platformGlyphLook(OVHostKind kind, double size, bool circular);

// The path badge's text: the title alone without a time; "title · 42 ms"
// below 1000 ms; "title · —" from 1000 ms.
std::string pathBadgeText(std::string_view title, std::optional<int> rttMs);

}  // namespace orvane
