#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/media/MediaStatus.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The knobs tests turn on the compression sessions of one VideoCompression,
// shared by it and its sessions. Every member may be called from any thread.
class CompressionHooks {
  public:
    // While held, every session still encodes each frame when its turn comes
    // but keeps the output to itself, as a hardware encoder that is busy;
    // letting go delivers the held outputs in order, each on its session's
    // queue, also those of sessions invalidated meanwhile.
    void setOutputsHeld(bool held);
    bool outputsHeld() const;
    size_t heldOutputCount() const;

    // The next prepare (explicit or on the first frame) fails with `status`.
    void failNextPrepare(OSStatus status);
    // The next frame submitted is refused with `status`.
    void failNextSubmission(OSStatus status);
    // The next frame encoded comes out flagged as dropped, with no sample.
    void dropNextOutput();

    // Sessions that reached the encoders (creation calls that passed the
    // parameter checks) and encoders opened.
    int sessionsCreated() const;
    int encodersOpened() const;

    // ---- for the sessions ----------------------------------------------------------------------
    // Runs `delivery` at once unless outputs are held; then keeps it for `queue`.
    void deliver(const std::shared_ptr<SerialQueue>& queue, std::function<void()> delivery);
    std::optional<OSStatus> takePrepareFailure();
    std::optional<OSStatus> takeSubmissionFailure();
    bool takeDroppedOutput();
    void countSessionCreated();
    void countEncoderOpened();

  private:
    mutable std::mutex mutex_;
    bool held_ = false;
    std::vector<std::pair<std::shared_ptr<SerialQueue>, std::function<void()>>> heldOutputs_;
    std::optional<OSStatus> prepareFailure_;
    std::optional<OSStatus> submissionFailure_;
    bool dropNext_ = false;
    int sessionsCreated_ = 0;
    int encodersOpened_ = 0;
};

}  // namespace orvane
