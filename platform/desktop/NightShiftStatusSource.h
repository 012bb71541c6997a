#pragma once

#include <optional>

namespace orvane {

// Where the display's night-shift status is read: whether it is on now and
// how strong it is (0…1). Each read asks the system afresh; none means the
// read failed. Values are as the system gives them: a caller checks the
// strength's range itself. Every member may be called from any thread.
class NightShiftStatusSource {
  public:
    virtual ~NightShiftStatusSource() = default;
    virtual std::optional<bool> readActive() const = 0;
    virtual std::optional<float> readStrength() const = 0;
};

}  // namespace orvane
