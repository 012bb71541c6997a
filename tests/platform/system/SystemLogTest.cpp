#include "platform/system/SystemLog.h"

#include <gtest/gtest.h>

#include "core/common/Log.h"

namespace orvane {
namespace {

TEST(SystemLogTest, ACaptureTakesTheLinesOfEveryHandleTheNewestFirst) {
    const SystemLog audio{"com.vardel.orvane.mac", "AudioEncoder"};
    const SystemLog dispatcher{"com.vardel.orvane.mac", "Dispatcher"};
    SystemLog::ScopedCapture outer;
    audio.log("peak={:.4f} seq={}", 0.25f, 3u);
    {
        SystemLog::ScopedCapture inner;
        dispatcher.write(SystemLogLevel::error, "rotation");
        EXPECT_EQ(inner.entries(), (std::vector<SystemLog::Entry>{
                                       {"com.vardel.orvane.mac", "Dispatcher", SystemLogLevel::error, "rotation"}}));
    }
    audio.log("again");
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"peak=0.2500 seq=3", "again"}));
    EXPECT_EQ(outer.entries().front().category, "AudioEncoder");
    EXPECT_EQ(outer.entries().front().level, SystemLogLevel::defaultLevel);
}

TEST(SystemLogTest, WithoutACaptureLinesReachTheOneLoggerUnderTheirCategory) {
    ScopedLogCapture logger;
    const SystemLog audio{"com.vardel.orvane.mac", "AudioEncoder"};
    audio.log("peak={}", 1);
    audio.write(SystemLogLevel::fault, "converter lost");
    EXPECT_EQ(logger->entries(), (std::vector<CapturingLogSink::Entry>{
                                     {LogLevel::notice, "AudioEncoder", "peak=1"},
                                     {LogLevel::error, "AudioEncoder", "converter lost"},
                                 }));
}

}  // namespace
}  // namespace orvane
