#include "host/capture/ScreenCaptureError.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ScreenCaptureErrorTest, DescriptionsAreExact) {
    EXPECT_EQ(message(ScreenCaptureError::displayNotFound(69734208)),
              "Display 69734208 was not found in ScreenCaptureKit shareable content.");
    EXPECT_EQ(message(ScreenCaptureError::windowNotFound(0)),
              "Window 0 was not found in ScreenCaptureKit shareable content.");
    EXPECT_EQ(message(ScreenCaptureError::permissionDenied()),
              "Screen Recording permission is required in System Settings > Privacy & Security.");
    EXPECT_EQ(message(ScreenCaptureError::streamNotRunning()), "ScreenCaptureKit stream is not currently running.");
}

TEST(ScreenCaptureErrorTest, CancellationIsAKindOfItsOwn) {
    EXPECT_TRUE(isCancellation(CaptureCancelled{}));
    EXPECT_FALSE(isCancellation(ScreenCaptureError::permissionDenied()));
    EXPECT_FALSE(isCancellation(CaptureStreamError{CaptureStreamError::userDeclined, "declined"}));
    EXPECT_EQ(message(CaptureEngineError(CaptureStreamError{-3801, "declined"})), "declined (code -3801)");
    EXPECT_EQ(message(CaptureEngineError(CaptureHookError{"encoder busy"})), "encoder busy");
}

}  // namespace
}  // namespace orvane
