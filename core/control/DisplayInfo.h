#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/JsonCoding.h"

namespace orvane {

// One display of the Mac as the host lists it in `welcome` and `displayList`.
// Its identity in lists is displayID. Values are stored as given.
struct DisplayInfo {
    uint32_t displayID = 0;
    std::string name{};
    int64_t width = 0;         // pixels
    int64_t height = 0;        // pixels
    double scaleFactor = 1.0;  // 2.0 for a high-density mode
    double refreshRate = 0;    // hertz
    bool isMain = false;
    bool isVirtual = false;           // the host's own virtual display
    std::optional<double> originX{};  // global desktop coordinates, points
    std::optional<double> originY{};

    uint32_t id() const { return displayID; }

    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(DisplayInfo);
}  // namespace json

}  // namespace orvane
