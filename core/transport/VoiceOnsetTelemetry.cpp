#include "core/transport/VoiceOnsetTelemetry.h"

#include <fmt/format.h>

namespace orvane {
namespace {

std::optional<double> millisecondsSince(std::optional<uint64_t> startNs, std::optional<uint64_t> endNs) {
    if (!startNs || !endNs || *endNs < *startNs) return std::nullopt;
    return static_cast<double>(*endNs - *startNs) / 1'000'000.0;
}

std::string formatted(std::optional<double> ms) { return ms ? fmt::format("{:.1f}ms", *ms) : std::string("-"); }

}  // namespace

std::optional<double> VoiceOnsetTelemetry::pressToSessionMs() const {
    return millisecondsSince(pressTimeNs, sessionReadyTimeNs);
}

std::optional<double> VoiceOnsetTelemetry::pressToTapMs() const {
    return millisecondsSince(pressTimeNs, tapReadyTimeNs);
}

std::optional<double> VoiceOnsetTelemetry::pressToFirstBufferMs() const {
    return millisecondsSince(pressTimeNs, firstBufferTimeNs);
}

std::optional<double> VoiceOnsetTelemetry::pressToFirstPartialMs() const {
    return millisecondsSince(pressTimeNs, firstPartialTimeNs);
}

std::optional<double> VoiceOnsetTelemetry::totalMs() const { return millisecondsSince(pressTimeNs, commitTimeNs); }

std::string VoiceOnsetTelemetry::summaryLine() const {
    return fmt::format("[VoiceTelemetry] press->session={} tapReady={} firstBuf={} firstPartial={} total={}",
                       formatted(pressToSessionMs()), formatted(pressToTapMs()), formatted(pressToFirstBufferMs()),
                       formatted(pressToFirstPartialMs()), formatted(totalMs()));
}

}  // namespace orvane
