#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/endpoints/NetworkInterfaceInspectorInterface.h"

namespace orvane::testing {

// An interface inspector that reports the LAN IPv4 addresses it was given
// and nothing else.
class FixedInspector final : public NetworkInterfaceInspectorInterface {
  public:
    explicit FixedInspector(std::vector<std::string> lanIPv4s) : lanIPv4s_(std::move(lanIPv4s)) {}

    HostAddressesSnapshot currentAllHostAddresses() override {
        HostAddressesSnapshot snapshot;
        snapshot.lanIPv4s = lanIPv4s_;
        return snapshot;
    }
    std::optional<std::string> currentBonjourHostName() override { return std::nullopt; }

  private:
    std::vector<std::string> lanIPv4s_;
};

}  // namespace orvane::testing
