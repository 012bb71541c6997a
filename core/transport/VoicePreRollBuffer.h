#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace orvane {

// One chunk of captured voice audio, numbered by the buffer that took it.
// Chunks with a NaN sample are never equal.
struct VoicePreRollChunk {
    uint64_t sequence = 0;  // from 1 upward
    std::vector<float> samples{};
    double durationSeconds = 0;
    friend bool operator==(const VoicePreRollChunk&, const VoicePreRollChunk&) = default;
};

// Holds the most recent audio captured before the speech session is ready, at
// most maxDurationSeconds of it (but always the newest chunk, however long),
// and hands the newest part over in recording order when the session starts.
// A plain value with no lock: its owner serialises the calls.
class VoicePreRollBuffer {
  public:
    static constexpr double defaultMaxDurationSeconds = 0.28;
    static constexpr double defaultTargetPreRollSeconds = 0.22;
    static constexpr double minimumMaxDurationSeconds = 0.05;
    static constexpr double minimumTargetPreRollSeconds = 0.01;

    // A bound that is not finite is 0.28; any bound is at least 0.05.
    explicit VoicePreRollBuffer(double maxDurationSeconds = defaultMaxDurationSeconds);

    [[nodiscard]] int64_t count() const { return static_cast<int64_t>(chunks_.size()); }
    [[nodiscard]] bool isEmpty() const { return chunks_.empty(); }

    // Stores a copy of the samples as the next chunk and drops the oldest
    // chunks while more than the bound is held. Empty samples, or a duration
    // that is not a finite number above 0, store nothing and use no sequence
    // number.
    std::optional<VoicePreRollChunk> append(std::span<const float> samples, double durationSeconds);

    // Hands over the newest chunks that together reach targetSeconds (0.22
    // when not finite, at least 0.01), oldest first, and empties the buffer.
    // Sequence numbers carry on.
    std::vector<VoicePreRollChunk> promoteAndDrain(double targetSeconds = defaultTargetPreRollSeconds);

    // Empties the buffer; sequence numbers carry on.
    void reset();

    [[nodiscard]] double maxDurationSeconds() const { return maxDurationSeconds_; }
    [[nodiscard]] const std::deque<VoicePreRollChunk>& chunks() const { return chunks_; }
    [[nodiscard]] double totalDurationSeconds() const { return totalDurationSeconds_; }
    [[nodiscard]] uint64_t nextSeq() const { return nextSeq_; }
    friend bool operator==(const VoicePreRollBuffer&, const VoicePreRollBuffer&) = default;

  private:
    double maxDurationSeconds_;
    std::deque<VoicePreRollChunk> chunks_;
    double totalDurationSeconds_ = 0;
    uint64_t nextSeq_ = 1;
};

}  // namespace orvane
