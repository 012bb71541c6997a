#include "core/bridge/KorvellPairingWindow.h"

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"

namespace orvane {

KorvellPairingWindow::KorvellPairingWindow(int wrongPinsBeforeClosing, std::function<std::string()> makePin)
    : wrongPinsBeforeClosing_(wrongPinsBeforeClosing), makePin_(std::move(makePin)) {}

void KorvellPairingWindow::makeOwnerPin(WallTime now) {
    pin_ = makePin_();
    expiresAt_ = now + pinLifetime;
    failedAttempts_ = 0;
    wrongPinsSinceOwnerPin_ = 0;
    closed_ = false;
}

KorvellPairingWindow::Verdict KorvellPairingWindow::check(std::string_view code, WallTime now) {
    if (pin_.empty() || closed_ || now > expiresAt_) return {};
    if (KorvellBridgeCrypto::constantTimeEqual(code, pin_)) {
        pin_ = makePin_();
        expiresAt_ = now + pinLifetime;
        failedAttempts_ = 0;
        return {.kind = Verdict::Kind::paired};
    }
    ++wrongPinsSinceOwnerPin_;
    Verdict wrong{.kind = Verdict::Kind::invalidCode,
                  .remaining = KorvellBridgeConstants::maxPairingAttempts - ++failedAttempts_};
    const bool closing = wrongPinsSinceOwnerPin_ >= wrongPinsBeforeClosing_;
    if (wrong.remaining <= 0 || closing) {
        // Answered as any fifth wrong code, whether or not pairing closes.
        pin_ = makePin_();
        failedAttempts_ = 0;
        wrong.remaining = 0;
        wrong.rotated = true;
    }
    if (closing) {
        closed_ = true;
        expiresAt_ = now;
    }
    return wrong;
}

}  // namespace orvane
