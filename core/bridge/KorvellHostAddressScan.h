#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/endpoints/HostAddressesSnapshot.h"

namespace orvane {

// How the bridge learns where a companion can reach it: a fresh scan of the
// device's interfaces on every call, never failing (no addresses gives empty
// lists). The owner hands one in; tests hand in fixed lists, so nothing in
// the bridge walks the interfaces itself.
using KorvellHostAddressScan = std::function<HostAddressesSnapshot()>;

// The real scan: NetworkInterfaceInspector over the live interface list.
KorvellHostAddressScan defaultKorvellHostAddressScan();

// The first private LAN IPv4 address of a fresh scan, best interface first;
// nothing when the scan finds none. What a status reports as `localIPv4`.
std::optional<std::string> scanLocalIPv4(const KorvellHostAddressScan& scan);

}  // namespace orvane
