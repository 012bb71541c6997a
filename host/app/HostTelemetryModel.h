#pragma once

#include "host/api/HostSessionSnapshot.h"

namespace orvane {

// The live statistics the dashboard shows. The host model decides what it is
// given (the telemetry gate); equal snapshots are never stored twice, so a
// watcher sees only real changes.
class HostTelemetryModel {
  public:
    const HostSessionSnapshot& snapshot() const { return snapshot_; }
    // True when the snapshot changed.
    bool set(const HostSessionSnapshot& snapshot) {
        if (snapshot == snapshot_) return false;
        snapshot_ = snapshot;
        ++changes_;
        return true;
    }
    int changes() const { return changes_; }

  private:
    HostSessionSnapshot snapshot_ = HostSessionSnapshot::idle();
    int changes_ = 0;
};

}  // namespace orvane
