#include "core/bridge/KorvellBridgeDeviceStore.h"

namespace orvane {

InMemoryKorvellBridgeStore::InMemoryKorvellBridgeStore(std::vector<KorvellBridgePairedDevice> initial)
    : devices_(std::move(initial)) {}

std::vector<KorvellBridgePairedDevice> InMemoryKorvellBridgeStore::loadDevices() {
    std::lock_guard guard(lock_);
    return devices_;
}

void InMemoryKorvellBridgeStore::saveDevices(const std::vector<KorvellBridgePairedDevice>& devices) {
    std::lock_guard guard(lock_);
    devices_ = devices;
}

}  // namespace orvane
