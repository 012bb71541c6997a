#include "platform/media/SimulatedCaptureHooks.h"

namespace orvane {

void SimulatedCaptureHooks::hideDisplay(uint32_t displayID, int queries) {
    std::lock_guard guard(mutex_);
    hiddenDisplays_[displayID] = queries;
}

void SimulatedCaptureHooks::hideWindow(uint32_t windowID, int queries) {
    std::lock_guard guard(mutex_);
    hiddenWindows_[windowID] = queries;
}

bool SimulatedCaptureHooks::takeHidden(std::map<uint32_t, int>& hidden, uint32_t id) {
    auto found = hidden.find(id);
    if (found == hidden.end() || found->second == 0) return false;
    if (found->second > 0) --found->second;
    return true;
}

bool SimulatedCaptureHooks::takeDisplayHidden(uint32_t displayID) {
    std::lock_guard guard(mutex_);
    return takeHidden(hiddenDisplays_, displayID);
}

bool SimulatedCaptureHooks::takeWindowHidden(uint32_t windowID) {
    std::lock_guard guard(mutex_);
    return takeHidden(hiddenWindows_, windowID);
}

void SimulatedCaptureHooks::failNextContentQuery(CaptureStreamError error) {
    std::lock_guard guard(mutex_);
    contentFailure_ = std::move(error);
}

std::optional<CaptureStreamError> SimulatedCaptureHooks::takeContentFailure() {
    std::lock_guard guard(mutex_);
    return std::exchange(contentFailure_, std::nullopt);
}

void SimulatedCaptureHooks::failNextStart(CaptureStreamError error) {
    std::lock_guard guard(mutex_);
    startFailure_ = std::move(error);
}

std::optional<CaptureStreamError> SimulatedCaptureHooks::takeStartFailure() {
    std::lock_guard guard(mutex_);
    return std::exchange(startFailure_, std::nullopt);
}

void SimulatedCaptureHooks::setStartDelay(std::chrono::nanoseconds delay) {
    std::lock_guard guard(mutex_);
    startDelay_ = delay;
}

std::chrono::nanoseconds SimulatedCaptureHooks::startDelay() const {
    std::lock_guard guard(mutex_);
    return startDelay_;
}

void SimulatedCaptureHooks::setResizeLag(std::chrono::nanoseconds lag) {
    std::lock_guard guard(mutex_);
    resizeLag_ = lag;
}

std::chrono::nanoseconds SimulatedCaptureHooks::resizeLag() const {
    std::lock_guard guard(mutex_);
    return resizeLag_;
}

void SimulatedCaptureHooks::setFrameInfo(std::optional<FrameInfo> info) {
    std::lock_guard guard(mutex_);
    frameInfo_ = std::move(info);
}

std::optional<FrameInfo> SimulatedCaptureHooks::frameInfo() const {
    std::lock_guard guard(mutex_);
    return frameInfo_;
}

void SimulatedCaptureHooks::setContent(SimulatedCaptureContent content) {
    std::lock_guard guard(mutex_);
    content_ = content;
}

SimulatedCaptureContent SimulatedCaptureHooks::content() const {
    std::lock_guard guard(mutex_);
    return content_;
}

}  // namespace orvane
