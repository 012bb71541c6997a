#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/rail/OVRailWindowItem.h"
#include "platform/runtime/Clock.h"

namespace orvane::test {

// Window A is "wid:1" of process 101 with the title "Title A", B is "wid:2"
// of process 102, and so on: one window per app unless a test says otherwise.
inline OVRailWindowItem railWindow(char letter) {
    const int n = letter - 'A' + 1;
    return OVRailWindowItem{
        .id = "wid:" + std::to_string(n),
        .windowNumber = n,
        .pid = 100 + n,
        .appName = std::string("App ") + letter,
        .bundleID = std::string("com.example.") + letter,
        .title = std::string("Title ") + letter,
        .frame = {.x = 10.0 * n, .y = 20, .width = 800, .height = 600},
        .isOnScreen = true,
    };
}

// The rail's time `seconds` after the clock's origin, to the nearest nanosecond.
inline MonotonicTime at(double seconds) {
    return MonotonicTime(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

inline std::vector<OVRailWindowItem> railWindows(std::string_view letters) {
    std::vector<OVRailWindowItem> windows;
    for (char letter : letters) windows.push_back(railWindow(letter));
    return windows;
}

inline std::string railID(char letter) { return "wid:" + std::to_string(letter - 'A' + 1); }

// "wid:3" → "C"; any other id as it is.
inline std::string railLetter(std::string_view id) {
    if (id.starts_with("wid:") && id.size() == 5 && id[4] >= '1' && id[4] <= '9') {
        return std::string(1, static_cast<char>('A' + (id[4] - '1')));
    }
    return std::string(id);
}

// The items by letter, the one at `active` marked with "*": "B C A* D".
inline std::string railLetters(const std::vector<OVRailWindowItem>& items, long long active = -1) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ' ';
        text += railLetter(items[i].id);
        if (static_cast<long long>(i) == active) text += '*';
    }
    return text;
}

// A snapshot as "C* A B D" when unlocked and "[B C A* D]" when locked.
inline std::string railLetters(const OVRailSnapshot& snapshot) {
    const std::string items = railLetters(snapshot.items, snapshot.activeIndex);
    return snapshot.locked ? "[" + items + "]" : items;
}

}  // namespace orvane::test
