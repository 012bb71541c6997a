#include "core/transport/VoiceOnsetTelemetry.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(VoiceOnsetTelemetryTest, DelaysFromThePress) {
    const VoiceOnsetTelemetry telemetry{.pressTimeNs = 1'000'000'000,
                                        .sessionReadyTimeNs = 1'012'340'000,
                                        .tapReadyTimeNs = 999'999'999,
                                        .firstBufferTimeNs = 1'000'000'000,
                                        .commitTimeNs = UINT64_MAX};
    EXPECT_EQ(telemetry.pressToSessionMs(), 12.34);
    EXPECT_EQ(telemetry.pressToTapMs(), std::nullopt);  // before the press
    EXPECT_EQ(telemetry.pressToFirstBufferMs(), 0.0);
    EXPECT_EQ(telemetry.pressToFirstPartialMs(), std::nullopt);
    EXPECT_EQ(telemetry.totalMs(), static_cast<double>(UINT64_MAX - 1'000'000'000) / 1e6);
    EXPECT_EQ(VoiceOnsetTelemetry{.commitTimeNs = 5}.totalMs(), std::nullopt);  // no press
}

TEST(VoiceOnsetTelemetryTest, SummaryLine) {
    EXPECT_EQ((VoiceOnsetTelemetry{.pressTimeNs = 0, .sessionReadyTimeNs = 12'340'000}.summaryLine()),
              "[VoiceTelemetry] press->session=12.3ms tapReady=- firstBuf=- firstPartial=- total=-");
    EXPECT_EQ((VoiceOnsetTelemetry{.pressTimeNs = 500,
                                   .sessionReadyTimeNs = 400,
                                   .tapReadyTimeNs = 500,
                                   .firstBufferTimeNs = 45'500,
                                   .firstPartialTimeNs = 250'000'500,
                                   .commitTimeNs = 1'234'567'890'500}
                   .summaryLine()),
              "[VoiceTelemetry] press->session=- tapReady=0.0ms firstBuf=0.0ms firstPartial=250.0ms total=1234567.9ms");
    EXPECT_EQ(VoiceOnsetTelemetry{}.summaryLine(),
              "[VoiceTelemetry] press->session=- tapReady=- firstBuf=- firstPartial=- total=-");
}

}  // namespace
}  // namespace orvane
