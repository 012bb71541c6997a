#pragma once

#include <cstdint>
#include <span>

namespace orvane {

// One row of a decoded frame as the renderer sampled it: the share of its
// samples that are near black and near white. Which luma levels count as
// either, and how many samples make a row, is the renderer's choice.
class RotationLumaRow {
  public:
    RotationLumaRow() = default;
    // Each fraction clamped into [0, 1]; NaN counts as 0.
    RotationLumaRow(double blackFraction, double whiteFraction);
    // Counts over max(totalSamples, 1), then clamped into [0, 1].
    RotationLumaRow(int64_t blackSamples, int64_t whiteSamples, int64_t totalSamples);

    [[nodiscard]] double blackFraction() const { return blackFraction_; }
    [[nodiscard]] double whiteFraction() const { return whiteFraction_; }
    friend bool operator==(const RotationLumaRow&, const RotationLumaRow&) = default;

  private:
    double blackFraction_ = 0;
    double whiteFraction_ = 0;
};

// What a frame shown just after a rotation looks like: real content, or one of
// the transition artefacts a host produces while it rebuilds its display (a
// black band over the top or bottom, a solid black frame, a white flash).
struct RotationFrameVerdict {
    enum class Kind : uint8_t { partialBlack, content, solidBlack, whiteFlash };

    Kind kind = Kind::content;
    bool top = false;  // `partialBlack` only: the black band is at the top

    [[nodiscard]] static RotationFrameVerdict partialBlack(bool top) { return {Kind::partialBlack, top}; }
    [[nodiscard]] static RotationFrameVerdict content() { return {Kind::content}; }
    [[nodiscard]] static RotationFrameVerdict solidBlack() { return {Kind::solidBlack}; }
    [[nodiscard]] static RotationFrameVerdict whiteFlash() { return {Kind::whiteFlash}; }
    [[nodiscard]] bool isUnsettled() const { return kind != Kind::content; }
    friend bool operator==(const RotationFrameVerdict&, const RotationFrameVerdict&) = default;
};

// Recognises transition frames by their luma rows, so that the client keeps
// the last good picture up instead of showing them, for at most 3 s after the
// rotated stream configuration arrived. The renderer samples and holds.
struct RotationSettleGuard {
    static constexpr double postRotationActiveBurstSeconds = 0.8;
    static constexpr double postRotationSettleWindowSeconds = 3.0;
    static constexpr double topBandFraction = 0.55;
    static constexpr double bottomBandFraction = 0.33;
    static constexpr double rowBlackThreshold = 0.9;
    static constexpr double bandAliveThreshold = 0.3;
    static constexpr double overallBlackThreshold = 0.96;
    static constexpr double nearSolidBlackThreshold = 0.85;
    static constexpr double overallWhiteThreshold = 0.97;

    // Rows top first. No rows: content. Mean white ≥ 0.97: white flash; mean
    // black B ≥ 0.96: solid black. Otherwise, with the top band the first
    // ⌈0.55 n⌉ rows and the bottom band the last ⌈0.33 n⌉ (at least one each,
    // overlapping when n is small): a band is black when every row is at least
    // 0.9 black and alive when at least 30% of its rows are not. A black top
    // band with B ≥ 0.85, or with a living bottom band and B ≥ 0.5, is a black
    // band at the top; a black bottom band under a living top band with
    // B ≥ 0.5 is one at the bottom; anything else is content.
    [[nodiscard]] static RotationFrameVerdict classify(std::span<const RotationLumaRow> rows);

    // An unsettled frame within [0, 3] s of the rotated configuration.
    [[nodiscard]] static bool shouldHold(RotationFrameVerdict verdict, double secondsSinceRotationConfig);
};

}  // namespace orvane
