#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What the owner tells the bridge about the remote host the client drives.
// The bridge names itself after it on the local network and puts it into the
// pairing link and the documents it returns to a companion; only the owner
// changes it.
struct KorvellBridgeRemoteContext {
    struct WindowEntry {
        std::string id{};  // the window's identifier on the remote host
        std::string bundleID{};
        std::string appName{};
        std::string windowTitle{};
        friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
    };

    // The context a server holds before its owner sets one.
    static constexpr std::string_view defaultHostName = "iPad Orvane";

    std::string hostName{defaultHostName};  // as the owner wants it shown
    bool isWindowsHost = false;             // false: a Mac
    std::string frontAppName{};
    std::string frontWindowTitle{};
    std::vector<WindowEntry> windows{};  // in the owner's order
    int activeWindowIndex = 0;           // into `windows`

    // "windows" or "macos".
    std::string_view platformWireValue() const { return isWindowsHost ? "windows" : "macos"; }
    // "win" or "mac".
    std::string_view platformShortTag() const { return isWindowsHost ? "win" : "mac"; }
    // "iPad → " and the host name trimmed of blanks and line breaks, or
    // "iPad Orvane" when nothing is left of it.
    std::string bridgeDisplayName() const;

    friend bool operator==(const KorvellBridgeRemoteContext&, const KorvellBridgeRemoteContext&) = default;
};

}  // namespace orvane
