#pragma once

#include <mutex>
#include <vector>

#include "core/bridge/KorvellBridgePairedDevice.h"

namespace orvane {

// Where the bridge keeps its paired devices. The server reads the whole list
// once when it is made and writes the whole list back after every change of
// membership; the order of a list carries no meaning.
//
// Both operations may be called from any thread. The server saves while it
// holds its own lock, so a store must never call back into the server.
class KorvellBridgeDeviceStore {
  public:
    virtual ~KorvellBridgeDeviceStore() = default;

    // Never fails: an absent or unreadable list reads as empty.
    virtual std::vector<KorvellBridgePairedDevice> loadDevices() = 0;
    // Replaces the whole stored list. Reports nothing; a list that cannot be
    // stored leaves the earlier one as it was.
    virtual void saveDevices(const std::vector<KorvellBridgePairedDevice>& devices) = 0;
};

// Keeps the list for the life of the object only.
class InMemoryKorvellBridgeStore final : public KorvellBridgeDeviceStore {
  public:
    explicit InMemoryKorvellBridgeStore(std::vector<KorvellBridgePairedDevice> initial);

    std::vector<KorvellBridgePairedDevice> loadDevices() override;
    void saveDevices(const std::vector<KorvellBridgePairedDevice>& devices) override;

  private:
    std::mutex lock_;
    std::vector<KorvellBridgePairedDevice> devices_;
};

}  // namespace orvane
