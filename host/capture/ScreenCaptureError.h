#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/media/CaptureStreamError.h"

namespace orvane {

// Why a capture target could not be had. The engine itself raises only the
// two not-found cases; the session uses the others for its own checks.
struct ScreenCaptureError {
    enum class Kind : uint8_t { displayNotFound, windowNotFound, permissionDenied, streamNotRunning };

    Kind kind = Kind::displayNotFound;
    uint32_t id = 0;  // the display or window id of the not-found cases

    static ScreenCaptureError displayNotFound(uint32_t displayID) { return {Kind::displayNotFound, displayID}; }
    static ScreenCaptureError windowNotFound(uint32_t windowID) { return {Kind::windowNotFound, windowID}; }
    static ScreenCaptureError permissionDenied() { return {Kind::permissionDenied, 0}; }
    static ScreenCaptureError streamNotRunning() { return {Kind::streamNotRunning, 0}; }

    friend bool operator==(const ScreenCaptureError&, const ScreenCaptureError&) = default;
};

// The user-facing description, e.g. "Display 7 was not found in
// ScreenCaptureKit shareable content."
std::string message(const ScreenCaptureError& error);

// The error of a capture start or update that was overtaken by a newer start
// or a stop, or whose stream went away meanwhile. Callers treat it as final
// and silent: it means someone else's call now decides.
struct CaptureCancelled {
    friend bool operator==(const CaptureCancelled&, const CaptureCancelled&) = default;
};

// The error returned by a caller's onBeforeStart hook.
struct CaptureHookError {
    std::string message;
    friend bool operator==(const CaptureHookError&, const CaptureHookError&) = default;
};

// Every way a capture start or update can fail: overtaken, target not found,
// a platform error (the content query, adding an output, starting, updating),
// or the caller's own hook.
using CaptureEngineError = std::variant<CaptureCancelled, ScreenCaptureError, CaptureStreamError, CaptureHookError>;

inline bool isCancellation(const CaptureEngineError& error) { return std::holds_alternative<CaptureCancelled>(error); }
std::string message(const CaptureEngineError& error);

}  // namespace orvane
