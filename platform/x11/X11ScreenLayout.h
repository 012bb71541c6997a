#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"

namespace orvane {

// One CRTC as RandR reports it: what it scans out, from where, to which
// outputs, and the transform applied on the way. The transform is RandR's
// 3×3 matrix in 16.16 fixed point, row by row (identity: 65536, 0, 0, 0,
// 65536, 0, 0, 0, 65536).
struct X11CrtcLayout {
    uint32_t crtc = 0;
    uint32_t mode = 0;  // 0: the CRTC is off
    int16_t x = 0;
    int16_t y = 0;
    uint16_t rotation = 1;  // RandR's rotation and reflection bits; 1 is normal
    std::vector<uint32_t> outputs{};
    std::vector<int32_t> transform{};  // nine values
    std::string filter{};              // empty: the server's default

    static constexpr auto fields();
    friend bool operator==(const X11CrtcLayout&, const X11CrtcLayout&) = default;
};

// A monitor a client set (RRSetMonitor), as opposed to the ones the server
// derives from its outputs by itself.
struct X11MonitorLayout {
    std::string name{};
    bool primary = false;
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t widthMm = 0;
    uint32_t heightMm = 0;
    std::vector<uint32_t> outputs{};

    static constexpr auto fields();
    friend bool operator==(const X11MonitorLayout&, const X11MonitorLayout&) = default;
};

// A mode the host added to outputs, to be taken away again.
struct X11MadeMode {
    uint32_t mode = 0;
    std::string name{};
    std::vector<uint32_t> outputs{};

    static constexpr auto fields();
    friend bool operator==(const X11MadeMode&, const X11MadeMode&) = default;
};

// Everything of an X screen's arrangement that the host may change: the
// framebuffer, the CRTCs and the client-set monitors, plus the modes the
// host made. Kept in the data folder while the screen is changed, so that a
// host that died mid-change can put the screen back at its next start.
struct X11ScreenLayout {
    std::string display{};  // the X display it was read from
    uint16_t widthPixels = 0;
    uint16_t heightPixels = 0;
    uint32_t widthMm = 0;
    uint32_t heightMm = 0;
    std::vector<X11CrtcLayout> crtcs{};
    std::vector<X11MonitorLayout> monitors{};
    std::vector<X11MadeMode> madeModes{};

    static constexpr auto fields();
    friend bool operator==(const X11ScreenLayout&, const X11ScreenLayout&) = default;

    // The file's name in the data folder and the most it is read of.
    static constexpr const char* fileName = "screen_layout.json";
    static constexpr size_t maxFileBytes = 64 * 1024;
    // More than any server has; a file listing more is refused whole.
    static constexpr size_t maxEntries = 64;

    static std::optional<Bytes> encode(const X11ScreenLayout& layout);
    // The whole layout or why it was refused; never part of it.
    static std::expected<X11ScreenLayout, std::string> decode(ByteView bytes);
};

namespace json {
ORVANE_DECLARE_JSON_CODER(X11CrtcLayout);
ORVANE_DECLARE_JSON_CODER(X11MonitorLayout);
ORVANE_DECLARE_JSON_CODER(X11MadeMode);
ORVANE_DECLARE_JSON_CODER(X11ScreenLayout);
}  // namespace json

}  // namespace orvane
