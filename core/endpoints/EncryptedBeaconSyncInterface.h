#pragma once

#include <functional>

#include "core/control/HostEndpointRecord.h"

namespace orvane {

// The publisher of the encrypted beacon file, as the host server uses it.
class EncryptedBeaconSyncInterface {
  public:
    virtual ~EncryptedBeaconSyncInterface() = default;

    // Builds the beacon from the record and uploads it, unless its change
    // signature equals the last one published and `force` is false. `done`
    // runs once, on any thread, with whether the beacon is published.
    virtual void publishFromHost(HostEndpointRecord record, bool force, std::function<void(bool published)> done) = 0;
};

}  // namespace orvane
