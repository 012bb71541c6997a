#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/common/JsonCoding.h"

namespace orvane {

// One application of the Mac as the app catalog shows it to a client.
struct MacAppInfo {
    std::string bundleID;
    std::string name;
    bool isRunning = false;
    int64_t windowCount = 0;                    // its windows in the host's current window list
    std::optional<uint32_t> primaryWindowID{};  // its main window, when it has one
    std::optional<Bytes> iconPNG{};             // the host renders 160 by 160 pixels

    const std::string& id() const { return bundleID; }
    // Its JSON form: one member per field, under the field's name.
    static constexpr auto fields();

    friend bool operator==(const MacAppInfo&, const MacAppInfo&) = default;
};

namespace json {
ORVANE_DECLARE_JSON_CODER(MacAppInfo);
}  // namespace json

}  // namespace orvane
