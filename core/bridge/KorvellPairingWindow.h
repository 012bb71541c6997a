#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/bridge/KorvellBridgeStatus.h"

namespace orvane {

// The bridge's pairing PIN and what the codes companions send do to it. It
// decides whether a code pairs, when the PIN changes and when pairing closes;
// answering the companion is KorvellBridgePairing's, installing the paired
// device the bridge server's. A plain value: KorvellBridgePairing keeps it
// under its own lock.
//
// A right code pairs and starts a fresh PIN for 300 s. Every fifth wrong code
// makes a new PIN (keeping the expiry, so wrong codes never lengthen it), and
// the 20th wrong code since the owner last made a PIN closes pairing: no PIN
// is usable until the owner makes one. Without that, a stranger on the LAN
// could guess through the million codes in minutes.
class KorvellPairingWindow {
  public:
    using WallTime = KorvellBridgeStatus::WallTime;

    static constexpr std::chrono::seconds pinLifetime{300};

    struct Verdict {
        enum class Kind { paired, invalidCode, expired } kind = Kind::expired;
        int remaining = 0;     // invalidCode: wrong codes left before the PIN changes
        bool rotated = false;  // invalidCode: the PIN changed with it
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    // `makePin` draws a new six-digit PIN.
    KorvellPairingWindow(int wrongPinsBeforeClosing, std::function<std::string()> makePin);

    // The owner's PIN (at start, or when the owner asks): valid for 300 s, and
    // pairing opens again.
    void makeOwnerPin(WallTime now);
    // No PIN yet, or it ran out.
    bool needsOwnerPin(WallTime now) const { return pin_.empty() || expiresAt_ <= now; }

    // A companion's code at `now`.
    [[nodiscard]] Verdict check(std::string_view code, WallTime now);

    const std::string& pin() const { return pin_; }
    WallTime expiresAt() const { return expiresAt_; }
    bool isClosed() const { return closed_; }

  private:
    int wrongPinsBeforeClosing_;
    std::function<std::string()> makePin_;
    std::string pin_{};
    WallTime expiresAt_ = KorvellBridgeStatus::distantPast;
    int failedAttempts_ = 0;  // since the PIN last changed
    int wrongPinsSinceOwnerPin_ = 0;
    bool closed_ = false;
};

}  // namespace orvane
