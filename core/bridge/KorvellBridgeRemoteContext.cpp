#include "core/bridge/KorvellBridgeRemoteContext.h"

#include "core/common/TextUtilities.h"

namespace orvane {

std::string KorvellBridgeRemoteContext::bridgeDisplayName() const {
    const std::string_view trimmed = trimmedWhitespaceAndNewlines(hostName);
    if (trimmed.empty()) return std::string(defaultHostName);
    return "iPad \u2192 " + std::string(trimmed);
}

}  // namespace orvane
