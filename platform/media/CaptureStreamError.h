#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// An error of the screen-capture service: a refused content query, a stream
// that cannot start, a stream that stops on its own. Small negative codes.
struct CaptureStreamError {
    static constexpr int64_t userDeclined = -3801;  // screen recording not allowed, or the user stopped sharing
    static constexpr int64_t failedToStart = -3802;
    static constexpr int64_t missingEntitlements = -3803;
    static constexpr int64_t failedApplyingStreamConfiguration = -3804;
    static constexpr int64_t noCaptureSource = -3805;  // the display or window went away
    static constexpr int64_t failedToAddOutput = -3806;
    static constexpr int64_t attemptToStartStreamState = -3807;
    static constexpr int64_t attemptToStopStreamState = -3808;
    static constexpr int64_t attemptToUpdateFilterState = -3809;
    static constexpr int64_t systemStoppedStream = -3821;

    int64_t code = 0;
    std::string description;

    friend bool operator==(const CaptureStreamError&, const CaptureStreamError&) = default;
};

}  // namespace orvane
