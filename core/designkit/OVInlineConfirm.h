#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/designkit/OVCancellableWait.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The inline confirm's state: a tap on the trigger arms the row, which asks
// once more; confirm runs the guarded action, cancel drops it, and a row left
// unanswered for 2.5 s falls back to its trigger by itself. Disappearing
// cancels the revert wait but keeps the armed flag.
//
// Runs on one serial queue (the user-interface queue): every member must be
// called there, and `onConfirm` and `onRevert` are called there.
class OVInlineConfirm : public std::enable_shared_from_this<OVInlineConfirm> {
  public:
    static constexpr std::chrono::nanoseconds revertDelay{2'500'000'000};

    static std::shared_ptr<OVInlineConfirm> make(std::shared_ptr<SerialQueue> queue, std::function<void()> onConfirm);

    void arm();
    void confirm();  // calls onConfirm once
    void cancel();
    void disappear();

    bool isArmed() const { return isArmed_; }
    bool hasRevertTask() const { return revertTask_ != nullptr; }

    // After the unanswered row went back to its trigger; the receiver may
    // redraw. Optional.
    std::function<void()> onRevert;

    struct Passkey {};
    OVInlineConfirm(Passkey, std::shared_ptr<SerialQueue> queue, std::function<void()> onConfirm);

  private:
    void dropRevertTask();

    const std::shared_ptr<SerialQueue> queue_;
    const std::function<void()> onConfirm_;
    bool isArmed_ = false;
    std::shared_ptr<OVCancellableWait> revertTask_;
};

}  // namespace orvane
