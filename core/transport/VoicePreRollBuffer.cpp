#include "core/transport/VoicePreRollBuffer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvane {

VoicePreRollBuffer::VoicePreRollBuffer(double maxDurationSeconds)
    : maxDurationSeconds_(std::max(std::isfinite(maxDurationSeconds) ? maxDurationSeconds : defaultMaxDurationSeconds,
                                   minimumMaxDurationSeconds)) {}

std::optional<VoicePreRollChunk> VoicePreRollBuffer::append(std::span<const float> samples, double durationSeconds) {
    if (samples.empty() || !std::isfinite(durationSeconds) || durationSeconds <= 0) return std::nullopt;
    chunks_.push_back({nextSeq_++, {samples.begin(), samples.end()}, durationSeconds});
    totalDurationSeconds_ += durationSeconds;
    while (totalDurationSeconds_ > maxDurationSeconds_ && chunks_.size() >= 2) {
        totalDurationSeconds_ = std::max(totalDurationSeconds_ - chunks_.front().durationSeconds, 0.0);
        chunks_.pop_front();
    }
    // A lone chunk's duration is the total. Setting it keeps a sum that
    // overflowed to infinity (two chunks near the largest double) from
    // outliving those chunks and emptying every later window.
    if (chunks_.size() == 1) totalDurationSeconds_ = chunks_.front().durationSeconds;
    return chunks_.back();
}

std::vector<VoicePreRollChunk> VoicePreRollBuffer::promoteAndDrain(double targetSeconds) {
    if (chunks_.empty()) return {};
    const double target = std::max(std::isfinite(targetSeconds) ? targetSeconds : defaultTargetPreRollSeconds,
                                   minimumTargetPreRollSeconds);
    double taken = 0;
    auto first = chunks_.end();
    while (first != chunks_.begin() && taken < target) {
        --first;
        taken += first->durationSeconds;
    }
    std::vector<VoicePreRollChunk> preRoll(std::make_move_iterator(first), std::make_move_iterator(chunks_.end()));
    reset();
    return preRoll;
}

void VoicePreRollBuffer::reset() {
    chunks_.clear();
    totalDurationSeconds_ = 0;
}

}  // namespace orvane
