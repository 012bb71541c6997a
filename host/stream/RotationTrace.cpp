#include "host/stream/RotationTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace orvane {

std::shared_ptr<RotationTrace> RotationTrace::create(Runtime& runtime, std::optional<std::filesystem::path> file,
                                                     ConfiguredPortrait configuredPortrait) {
    return std::make_shared<RotationTrace>(Passkey{}, runtime, std::move(file), std::move(configuredPortrait));
}

RotationTrace::RotationTrace(Passkey, Runtime& runtime, std::optional<std::filesystem::path> file,
                             ConfiguredPortrait configuredPortrait)
    : runtime_(runtime), file_(std::move(file)), configuredPortrait_(std::move(configuredPortrait)) {}

void RotationTrace::begin(const std::string& tag) {
    std::lock_guard guard(mutex_);
    open_ = Open{.startNs = runtime_.clock().monotonicNs(), .tag = tag, .generation = ++generations_};
    awaitingFirstFrame_.store(true, std::memory_order_relaxed);
    appendLocked(fmt::format("[ROT-H] #{} begin", tag));
}

void RotationTrace::step(std::string_view label) {
    std::lock_guard guard(mutex_);
    if (open_) stepLocked(*open_, label);
}

void RotationTrace::end(std::string_view label) {
    std::lock_guard guard(mutex_);
    endLocked(label);
}

void RotationTrace::noteCapturedFrame(bool isLandscape) {
    if (!awaitingFirstFrame_.load(std::memory_order_relaxed)) return;
    // Read before taking the trace's lock: the configuration sits under the
    // session's state lock, which is never taken inside this one.
    const bool configuredPortrait = configuredPortrait_ ? configuredPortrait_() : true;
    if (isLandscape == configuredPortrait) return;  // still the old orientation
    uint64_t generation = 0;
    {
        std::lock_guard guard(mutex_);
        if (!open_ || open_->firstFrameLogged) return;
        open_->firstFrameLogged = true;
        awaitingFirstFrame_.store(false, std::memory_order_relaxed);
        stepLocked(*open_, "first-cap-frame");
        generation = open_->generation;
    }
    runtime_.mainQueue()->asyncAfter(watchdogDelay, [weak = weak_from_this(), generation] {
        if (auto trace = weak.lock()) trace->endIfStillOpen(generation);
    });
}

void RotationTrace::noteEncodedKeyframe(int64_t width, int64_t height) {
    std::lock_guard guard(mutex_);
    if (!open_ || open_->keyframeLogged) return;
    open_->keyframeLogged = true;
    stepLocked(*open_, fmt::format("first-idr-sent {}x{}", width, height));
}

bool RotationTrace::isOpen() const {
    std::lock_guard guard(mutex_);
    return open_.has_value();
}

void RotationTrace::stepLocked(const Open& open, std::string_view label) {
    const auto elapsedNs = static_cast<double>(runtime_.clock().monotonicNs() - open.startNs);
    appendLocked(fmt::format("[ROT-H] #{} {} +{}ms", open.tag, label, std::llround(elapsedNs / 1e6)));
}

void RotationTrace::endLocked(std::string_view label) {
    if (!open_) return;
    stepLocked(*open_, fmt::format("DONE({})", label));
    open_.reset();
    awaitingFirstFrame_.store(false, std::memory_order_relaxed);
}

// A watchdog ends only the trace whose first frame armed it: a trace begun
// meanwhile keeps running to its own watchdog.
void RotationTrace::endIfStillOpen(uint64_t generation) {
    std::lock_guard guard(mutex_);
    if (open_ && open_->generation == generation) endLocked("watchdog");
}

void RotationTrace::appendLocked(const std::string& text) {
    if (!file_) return;
    const auto line = fmt::format("{:.3f} {}\n", static_cast<double>(runtime_.clock().wallMs()) / 1000.0, text);
    const int fd = ::open(file_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line: O_APPEND places it whole at the end, whoever else
    // appends. A short or failed write loses the line, as intended.
    (void)!::write(fd, line.data(), line.size());
    (void)::close(fd);
}

}  // namespace orvane
