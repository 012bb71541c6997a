#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/AppBundles.h"

namespace orvane {

// Which app a client window belongs to, decided as desktop environments do
// for their task bars: the desktop entry whose StartupWMClass is the
// window's WM_CLASS (class, then instance), else the entry whose file name
// is that class or instance (a reverse-DNS ID ending in it counts too), else
// the one entry whose command runs the executable of the window's
// _NET_WM_PID. A window no entry claims still gets an ID that stays the same
// across restarts, "wmclass." and its WM_CLASS lower-cased, with the class
// as its name. Pure, apart from executableOf().
struct X11AppIdentity {
    static constexpr std::string_view unlistedPrefix = "wmclass.";

    std::string bundleID;
    std::string name;
    std::optional<AppBundle> bundle{};  // the matching entry; none for an unlisted app
    friend bool operator==(const X11AppIdentity&, const X11AppIdentity&) = default;

    struct Window {
        std::string_view className{};
        std::string_view instanceName{};
        std::optional<std::string> executable{};  // the path of the owner's program
    };

    // None only for a window without a WM_CLASS that no entry claims.
    static std::optional<X11AppIdentity> of(const std::vector<AppBundle>& apps, const Window& window);
    static std::optional<AppBundle> entryOf(const std::vector<AppBundle>& apps, const Window& window);
    // "wmclass.xclock" for "XClock"; characters a bundle ID cannot hold
    // become '_'. None when both parts are empty.
    static std::optional<std::string> unlistedID(std::string_view className, std::string_view instanceName);
    // The program a process runs (/proc/<pid>/exe); none when it cannot be read.
    static std::optional<std::string> executableOf(int32_t pid);
};

}  // namespace orvane
