#include "host/capture/VideoEncoderError.h"

#include <fmt/format.h>

namespace orvane {

std::string message(const VideoEncoderError& error) {
    switch (error.kind) {
        case VideoEncoderError::Kind::sessionCreationFailed:
            return fmt::format("VTCompressionSessionCreate failed with OSStatus {}.", error.status);
        case VideoEncoderError::Kind::prepareFailed:
            return fmt::format("VTCompressionSessionPrepareToEncodeFrames failed with OSStatus {}.", error.status);
    }
    return "Unknown video encoder error.";
}

}  // namespace orvane
