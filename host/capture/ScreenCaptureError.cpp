#include "host/capture/ScreenCaptureError.h"

#include <fmt/format.h>

namespace orvane {

std::string message(const ScreenCaptureError& error) {
    switch (error.kind) {
        case ScreenCaptureError::Kind::displayNotFound:
            return fmt::format("Display {} was not found in ScreenCaptureKit shareable content.", error.id);
        case ScreenCaptureError::Kind::windowNotFound:
            return fmt::format("Window {} was not found in ScreenCaptureKit shareable content.", error.id);
        case ScreenCaptureError::Kind::permissionDenied:
            return "Screen Recording permission is required in System Settings > Privacy & Security.";
        case ScreenCaptureError::Kind::streamNotRunning: return "ScreenCaptureKit stream is not currently running.";
    }
    return "Unknown screen capture error.";
}

std::string message(const CaptureEngineError& error) {
    struct Describe {
        std::string operator()(const CaptureCancelled&) const { return "Capture call was superseded."; }
        std::string operator()(const ScreenCaptureError& e) const { return message(e); }
        std::string operator()(const CaptureStreamError& e) const {
            return fmt::format("{} (code {})", e.description, e.code);
        }
        std::string operator()(const CaptureHookError& e) const { return e.message; }
    };
    return std::visit(Describe{}, error);
}

}  // namespace orvane
