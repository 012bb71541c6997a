#pragma once

#include <functional>

#include "core/control/HostEndpointRecord.h"

namespace orvane {

// The publisher of the host's endpoint record to the cloud database, as the
// host server uses it.
class CloudKitEndpointSyncInterface {
  public:
    virtual ~CloudKitEndpointSyncInterface() = default;

    // Saves the record (without its pairing secret) when the service is
    // available, or skips silently; failures stay inside. `done` runs once,
    // on any thread, when the attempt is over.
    virtual void publish(HostEndpointRecord record, std::function<void()> done) = 0;
};

}  // namespace orvane
