#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/rail/OVRailWindowItem.h"
#include "host/api/WindowRailEngineInterface.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The rail's one-slot request queue: focus requests and steps wait in a
// single slot, the newest replacing (a focus) or adding to (steps) what is
// not yet taken, and one worker on the focus queue takes the slot until it is
// empty. Each accepted request bumps the focus sequence; a request whose
// sequence is no longer the newest is abandoned and its callbacks dropped.
// What a focus or a step does is the rail's, asked through Focuser.
//
// Threads. enqueue…() and currentSequence() from any thread; the worker and
// the completions run on the focus queue. One mutex guards the slot, held
// only to read or fill it.
class RailFocusQueue final : public std::enable_shared_from_this<RailFocusQueue> {
    struct Passkey {};

  public:
    using FocusCompletion = WindowRailEngineInterface::FocusCompletion;

    // What the worker asks of the rail, on the focus queue. `shouldAbort`
    // turns true once a newer request came.
    class Focuser {
      public:
        virtual ~Focuser() = default;
        virtual std::optional<OVRailWindowItem> focusWindow(std::string_view id,
                                                            const std::function<bool()>& shouldAbort,
                                                            std::function<void()> onSettled) = 0;
        virtual std::optional<OVRailWindowItem> stepWindow(int64_t delta, const std::function<bool()>& shouldAbort) = 0;
        virtual OVRailSnapshot currentLockedSnapshotOrLive() = 0;
    };

    // The requests not yet taken.
    struct State {
        std::optional<std::string> pendingFocusID{};
        FocusCompletion pendingFocusOnCompleted{};
        std::function<void()> pendingFocusOnSettled{};
        int64_t pendingStepDelta = 0;
        std::function<void()> pendingStepFallback{};
        uint64_t latestFocusSeq = 0;
        bool workerScheduled = false;
    };

    // A worker whose focuser is gone does nothing.
    static std::shared_ptr<RailFocusQueue> create(std::shared_ptr<SerialQueue> queue, std::weak_ptr<Focuser> focuser);
    RailFocusQueue(Passkey, std::shared_ptr<SerialQueue> queue, std::weak_ptr<Focuser> focuser);

    uint64_t currentSequence() const;
    // See WindowRailEngineInterface::enqueueFocusWindow and stepWindowAsync.
    uint64_t enqueueFocus(const std::string& id, FocusCompletion onCompleted, std::function<void()> onSettled);
    void enqueueStep(int delta, std::function<void()> fallbackOnNil);

    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

  private:
    void startWorkerIf(bool start);
    void runWorker();

    const std::shared_ptr<SerialQueue> queue_;
    const std::weak_ptr<Focuser> focuser_;
    mutable std::mutex lock_;
    State state_;  // guarded by lock_
};

}  // namespace orvane
