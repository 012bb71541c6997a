#pragma once

#include <string>

namespace orvane {

// A failure of a wire framing, reported the way peers and logs know it: an
// error domain ("OrvaneCore" for control framing, "OrvaneUSB" for the USB
// stream), a negative code and a human-readable description. Callers match on
// domain and code; the description is shown and logged as it is.
struct WireError {
    std::string domain;
    int code = 0;
    std::string description;

    friend bool operator==(const WireError&, const WireError&) = default;
};

}  // namespace orvane
