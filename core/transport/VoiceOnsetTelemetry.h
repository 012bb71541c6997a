#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// The moments of one voice input, from the key press to the commit, as
// monotonic times in nanoseconds, with the delays from the press in
// milliseconds and one log line that shows them. A plain value; the voice
// controller fills it in as the moments pass.
struct VoiceOnsetTelemetry {
    std::optional<uint64_t> pressTimeNs{};
    std::optional<uint64_t> sessionReadyTimeNs{};
    std::optional<uint64_t> tapReadyTimeNs{};
    std::optional<uint64_t> firstBufferTimeNs{};
    std::optional<uint64_t> firstPartialTimeNs{};
    std::optional<uint64_t> commitTimeNs{};

    // Each is absent unless both the press and the end are known and the end
    // is not before the press.
    [[nodiscard]] std::optional<double> pressToSessionMs() const;
    [[nodiscard]] std::optional<double> pressToTapMs() const;
    [[nodiscard]] std::optional<double> pressToFirstBufferMs() const;
    [[nodiscard]] std::optional<double> pressToFirstPartialMs() const;
    [[nodiscard]] std::optional<double> totalMs() const;

    // "[VoiceTelemetry] press->session=12.3ms tapReady=- firstBuf=- firstPartial=- total=-":
    // one decimal for a known delay, "-" for an absent one.
    [[nodiscard]] std::string summaryLine() const;

    friend bool operator==(const VoiceOnsetTelemetry&, const VoiceOnsetTelemetry&) = default;
};

}  // namespace orvane
