#pragma once

#include <filesystem>
#include <memory>

#include "core/bridge/KorvellBridgeDeviceStore.h"
#include "core/bridge/KorvellBridgeListeners.h"
#include "core/bridge/KorvellHostAddressScan.h"
#include "platform/net/Network.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What a KorvellBridgeServer is built from.
struct KorvellBridgeServerOptions {
    // Queues, the watchdog timer and both clocks; must outlive the server.
    Runtime& runtime;
    // Where paired devices live; read once at construction, written after
    // every change of membership (under the server's lock, so it must never
    // call back into the server).
    std::shared_ptr<KorvellBridgeDeviceStore> store;
    // Where a companion can reach us, asked at every status snapshot.
    KorvellHostAddressScan addressScan;
    // The per-key records of each paired device (KorvellSendMarkStore): the
    // sending counter's mark and the highest sequence number accepted.
    std::filesystem::path deviceRecordFolder;
    // The network the listeners are made on; none: start() opens no
    // listener, and the server is fed through its entry points alone.
    Network* network = nullptr;
    // Preferred ports of each track (taken ports fall back to free ones), so
    // that parallel tests never race for the real ones.
    using Ports = KorvellBridgeListeners::Ports;
    Ports preferredPorts{};
    // Wrong PINs since the owner last made one after which pairing closes
    // until the owner makes a new PIN (start, rotatePairingPin).
    int wrongPinsBeforePairingCloses = 20;
};

}  // namespace orvane
