#include "platform/media/CompressionHooks.h"

namespace orvane {

void CompressionHooks::setOutputsHeld(bool held) {
    std::vector<std::pair<std::shared_ptr<SerialQueue>, std::function<void()>>> released;
    {
        std::lock_guard guard(mutex_);
        held_ = held;
        if (!held) released.swap(heldOutputs_);
    }
    for (auto& [queue, delivery] : released) queue->async(std::move(delivery));
}

bool CompressionHooks::outputsHeld() const {
    std::lock_guard guard(mutex_);
    return held_;
}

size_t CompressionHooks::heldOutputCount() const {
    std::lock_guard guard(mutex_);
    return heldOutputs_.size();
}

void CompressionHooks::failNextPrepare(OSStatus status) {
    std::lock_guard guard(mutex_);
    prepareFailure_ = status;
}

void CompressionHooks::failNextSubmission(OSStatus status) {
    std::lock_guard guard(mutex_);
    submissionFailure_ = status;
}

void CompressionHooks::dropNextOutput() {
    std::lock_guard guard(mutex_);
    dropNext_ = true;
}

int CompressionHooks::sessionsCreated() const {
    std::lock_guard guard(mutex_);
    return sessionsCreated_;
}

int CompressionHooks::encodersOpened() const {
    std::lock_guard guard(mutex_);
    return encodersOpened_;
}

void CompressionHooks::deliver(const std::shared_ptr<SerialQueue>& queue, std::function<void()> delivery) {
    {
        std::lock_guard guard(mutex_);
        if (held_) {
            heldOutputs_.emplace_back(queue, std::move(delivery));
            return;
        }
    }
    delivery();
}

std::optional<OSStatus> CompressionHooks::takePrepareFailure() {
    std::lock_guard guard(mutex_);
    return std::exchange(prepareFailure_, std::nullopt);
}

std::optional<OSStatus> CompressionHooks::takeSubmissionFailure() {
    std::lock_guard guard(mutex_);
    return std::exchange(submissionFailure_, std::nullopt);
}

bool CompressionHooks::takeDroppedOutput() {
    std::lock_guard guard(mutex_);
    return std::exchange(dropNext_, false);
}

void CompressionHooks::countSessionCreated() {
    std::lock_guard guard(mutex_);
    ++sessionsCreated_;
}

void CompressionHooks::countEncoderOpened() {
    std::lock_guard guard(mutex_);
    ++encodersOpened_;
}

}  // namespace orvane
