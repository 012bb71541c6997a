#pragma once

#include <optional>
#include <string>

namespace orvane {

// The interface of the IPv4 default route of the main routing table (the
// lowest metric when there are several), as the kernel reports it over
// routing netlink in the calling thread's network namespace; nothing when
// there is no default route or netlink cannot be read. Blocks only for the
// kernel's answer.
std::optional<std::string> defaultRouteIPv4InterfaceName();

}  // namespace orvane
