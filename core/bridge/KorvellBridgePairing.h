#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellBridgePairedDevice.h"
#include "core/bridge/KorvellBridgeRemoteContext.h"
#include "core/bridge/KorvellBridgeTrack.h"
#include "core/bridge/KorvellHTTPResponse.h"
#include "core/bridge/KorvellPairingWindow.h"
#include "core/common/Bytes.h"

namespace orvane {

// Pairing over HTTP: a companion sends the PIN the client shows, its device
// ID and name and a fresh P-256 key; a right PIN pairs it and it gets the new
// secret sealed to that key.
//
// It owns the pairing window (the PIN, its expiry and the wrong codes against
// it, KorvellPairingWindow) under its own lock, and decides what a pair
// request answers. Keeping the paired devices, counting refusals and
// publishing status are its neighbours'. The secret is sealed before the code
// is checked and anything is committed, so a seal that fails changes
// nothing, where pairing first would have swapped a working companion's
// secret for one nobody holds.
//
// The lock is a leaf: held for short steps, never while a neighbour runs,
// and the owner may read the PIN with its own lock held.
class KorvellBridgePairing {
  public:
    using WallTime = KorvellPairingWindow::WallTime;

    // A companion that gave the right code.
    struct NewDevice {
        KorvellBridgePairedDevice record{};
        KorvellRealtimeKey udpKey{};
    };
    // What the answer to a paired companion tells about this side.
    struct HostFacts {
        uint16_t udpPort = 0;  // of the track the request came on
        KorvellBridgeRemoteContext context{};
    };
    struct Pin {
        std::string pin{};
        WallTime expiresAt{};
        friend bool operator==(const Pin&, const Pin&) = default;
    };

    // Each is called without this object's lock and may call it again.
    struct Neighbours {
        // Keeps and saves a paired device (replacing one with its ID) and
        // publishes; returns the facts for the answer.
        std::function<HostFacts(NewDevice device, KorvellBridgeTrack track)> registerDevice;
        // A refused request: a bad client key, a failed seal or a wrong code.
        std::function<void()> countRejected;
        // A wrong code changed the PIN.
        std::function<void()> pinChanged;
    };

    // `makePin` draws a new six-digit PIN; pairing closes after
    // `wrongPinsBeforeClosing` wrong codes since the owner last made one.
    KorvellBridgePairing(int wrongPinsBeforeClosing, std::function<std::string()> makePin, Neighbours neighbours);
    KorvellBridgePairing(const KorvellBridgePairing&) = delete;
    KorvellBridgePairing& operator=(const KorvellBridgePairing&) = delete;

    // A fresh PIN when there is none or it has expired (the bridge starting).
    void openIfExpired(WallTime now);
    // A new PIN valid for 300 s from `now`, whatever the old one was.
    std::string makeOwnerPin(WallTime now);
    Pin currentPin() const;

    // POST /api/v2/pair with `body`, on `track`, at `now`.
    KorvellHTTPResponse handlePairRequest(ByteView body, KorvellBridgeTrack track, WallTime now);

  private:
    const Neighbours neighbours_;

    mutable std::mutex lock_;
    KorvellPairingWindow window_;  // guarded by lock_
};

}  // namespace orvane
