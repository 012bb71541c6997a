#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/designkit/OVCancellableWait.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The press of a hold-to-repeat keycap: it fires at touch-down, again
// 0.34 s later and then every 0.072 s (about 13.9 times a second) until the
// press ends, the gesture is cancelled or the cap disappears. It decides when
// the key fires; what a firing means is the owner's `action`.
//
// Runs on one serial queue (the user-interface queue): every member must be
// called there and `action` is called there. At most one repeat wait exists;
// press end cancels it, so a cap that is gone never fires again.
class OVKeycapRepeater : public std::enable_shared_from_this<OVKeycapRepeater> {
  public:
    struct Timing {
        std::chrono::nanoseconds firstRepeat{340'000'000};  // 0.34 s after touch-down
        std::chrono::nanoseconds repeatEvery{72'000'000};   // 0.072 s between repeats
    };

    static std::shared_ptr<OVKeycapRepeater> make(std::shared_ptr<SerialQueue> queue, std::function<void()> action);
    static std::shared_ptr<OVKeycapRepeater> make(std::shared_ptr<SerialQueue> queue, std::function<void()> action,
                                                  Timing timing);

    // The gesture reports a change: the first one of a touch fires and starts
    // the repeat; later ones (the finger moving) do nothing.
    void pressStart();
    // The touch ended or was cancelled; safe when idle.
    void pressEnd();
    // The cap leaves the screen: ends a press at once.
    void disappear() { pressEnd(); }
    // The accessibility default action: one firing, no repeat.
    void accessibilityAction();

    bool isPressing() const { return isPressing_; }

    struct Passkey {};
    OVKeycapRepeater(Passkey, std::shared_ptr<SerialQueue> queue, std::function<void()> action, Timing timing);

  private:
    void scheduleRepeat(std::chrono::nanoseconds delay);

    const std::shared_ptr<SerialQueue> queue_;
    const std::function<void()> action_;
    const Timing timing_;
    bool isPressing_ = false;
    std::shared_ptr<OVCancellableWait> repeatTask_;
};

}  // namespace orvane
