#pragma once

#include <array>
#include <limits>

namespace orvane::test {

// Values no caller should send, swept through the policies' inputs: each must
// land on a stated floor, ceiling or default, never on undefined behaviour.
inline constexpr std::array<double, 9> hostileDoubles = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(),
    std::numeric_limits<double>::lowest(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    -0.0,
    1e300,
};

}  // namespace orvane::test
