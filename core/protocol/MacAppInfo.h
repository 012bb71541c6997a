#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "core/protocol/JsonCoding.h"

namespace orvane {

// One application of the Mac as the app catalog shows it to a client.
struct MacAppInfo {
    std::string bundleID;
    std::string name;
    bool isRunning = false;
    int64_t windowCount = 0;                 // its windows in the host's current window list
    std::optional<uint32_t> primaryWindowID{};  // its main window, when it has one
    std::optional<Bytes> iconPNG{};            // the host renders 160 by 160 pixels

    const std::string& id() const { return bundleID; }
    friend bool operator==(const MacAppInfo&, const MacAppInfo&) = default;
};

}  // namespace orvane

namespace orvane::json {

template <>
struct JsonCoder<MacAppInfo> {
    static Json encode(const MacAppInfo& app);
    static Decoded<MacAppInfo> decode(const Json& json);
};

}  // namespace orvane::json
