#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// One screen as the application framework describes it.
struct ScreenDescription {
    std::optional<uint32_t> screenNumber{};  // the display ID; none when the screen gives none
    std::string localizedName{};
    friend bool operator==(const ScreenDescription&, const ScreenDescription&) = default;
};

// The application framework's screens, one per mirror set of online displays.
// It belongs to the user-interface thread: call it on the main queue only (a
// programming error otherwise).
class ScreenList {
  public:
    virtual ~ScreenList() = default;

    virtual std::vector<ScreenDescription> screens() const = 0;
};

}  // namespace orvane
