#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// One window of the rail, as the rail's enumeration measured it. The id is
// "wid:<window number>" for a window the window server numbers, or
// "pid:<process id>:main" / "pid:<process id>:ax:<key>" for one it does not;
// everything here compares ids as opaque text, and an empty id is never a
// valid window.
struct OVRailWindowItem {
    // A frame in screen points, origin top left, y growing downward.
    struct Frame {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        friend bool operator==(const Frame&, const Frame&) = default;
    };

    std::string id{};
    int64_t windowNumber = 0;  // 0 or less: the window server gave none
    int32_t pid = 0;
    std::string appName{};
    std::string bundleID{};  // may be empty
    std::string title{};
    Frame frame{};
    bool isOnScreen = false;

    [[nodiscard]] std::string_view railID() const { return id; }
    [[nodiscard]] int64_t railWindowNumber() const { return windowNumber; }
    [[nodiscard]] int32_t railPID() const { return pid; }
    [[nodiscard]] std::string_view railTitle() const { return title; }

    friend bool operator==(const OVRailWindowItem&, const OVRailWindowItem&) = default;
};

// What a client is shown: the rail's windows, the index of the active one and
// whether the order is frozen. The empty snapshot is ([], 0, false).
struct OVRailSnapshot {
    std::vector<OVRailWindowItem> items{};
    int64_t activeIndex = 0;
    bool locked = false;

    friend bool operator==(const OVRailSnapshot&, const OVRailSnapshot&) = default;
};

}  // namespace orvane
