#pragma once

#include <optional>
#include <string>

#include "core/endpoints/HostAddressesSnapshot.h"

namespace orvane {

// The interface inspector as the host server uses it.
class NetworkInterfaceInspectorInterface {
  public:
    virtual ~NetworkInterfaceInspectorInterface() = default;

    // A fresh scan of the interfaces. Never fails: without addresses the
    // lists are empty and the optional values absent.
    virtual HostAddressesSnapshot currentAllHostAddresses() = 0;
    // The host's multicast-DNS host name ("studio.local"), or nothing when
    // the machine's host name is empty or not usable.
    virtual std::optional<std::string> currentBonjourHostName() = 0;
};

}  // namespace orvane
