#pragma once

#include <cstdint>
#include <string>

#include "platform/media/MediaStatus.h"

namespace orvane {

// Why no compression session could be had: creating it failed, or preparing
// it did; each with the platform's status.
struct VideoEncoderError {
    enum class Kind : uint8_t { sessionCreationFailed, prepareFailed };

    Kind kind = Kind::sessionCreationFailed;
    OSStatus status = 0;

    static VideoEncoderError sessionCreationFailed(OSStatus status) { return {Kind::sessionCreationFailed, status}; }
    static VideoEncoderError prepareFailed(OSStatus status) { return {Kind::prepareFailed, status}; }

    friend bool operator==(const VideoEncoderError&, const VideoEncoderError&) = default;
};

// The user-facing description, e.g. "VTCompressionSessionCreate failed with
// OSStatus -12902."
std::string message(const VideoEncoderError& error);

}  // namespace orvane
