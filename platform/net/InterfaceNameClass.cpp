#include "platform/net/InterfaceNameClass.h"

#include <array>
#include <utility>

namespace orvane {

std::string interfaceClassName(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> families = {{
        {"eth", "en"},
        {"wl", "en"},
        {"docker", "bridge"},
        {"br-", "bridge"},
        {"virbr", "bridge"},
        {"tun", "utun"},
        {"tap", "utun"},
        {"wg", "utun"},
        {"tailscale", "utun"},
    }};
    for (const auto& [prefix, family] : families) {
        if (name.starts_with(prefix)) return std::string(family) + "-" + std::string(name);
    }
    return std::string(name);
}

}  // namespace orvane
