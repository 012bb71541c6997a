#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/CompressionHooks.h"
#include "platform/media/CompressionProperties.h"
#include "platform/media/CompressionSession.h"
#include "platform/media/MediaStatus.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The video compression service: makes compression sessions. Every session
// is a software encoder here; which profiles count as served by hardware is
// a setting, so that code which asks for hardware, and falls back without
// it, runs as it would where hardware varies:
//  - a creation that requires hardware fails with couldNotFindVideoEncoder
//    when no hardware profile belongs to the codec;
//  - a session created with hardware enabled or required, for a codec that
//    has hardware profiles, is a hardware session and refuses the other
//    profiles of its codec (propertyNotSupported);
//  - any other session is a software one and takes every profile.
// Every member may be called from any thread.
class VideoCompression {
  public:
    static constexpr int minDimension = 16;
    static constexpr int maxDimension = 16'384;

    struct Options {
        std::vector<ProfileLevel> hardwareProfiles{allProfileLevels.begin(), allProfileLevels.end()};
    };

    struct SessionRequest {
        int32_t width = 0;  // pixels, even, minDimension…maxDimension
        int32_t height = 0;
        VideoCodecKind codec = VideoCodecKind::h264;
        EncoderSpecification specification{};
    };

    explicit VideoCompression(Runtime& runtime);
    VideoCompression(Runtime& runtime, Options options);

    // Fails with invalidParameter for a size out of range or odd, or with
    // couldNotFindVideoEncoder as above. The session's queue is its own,
    // "com.orvane.media.compression".
    std::expected<std::shared_ptr<CompressionSession>, OSStatus> createSession(const SessionRequest& request);

    const std::vector<ProfileLevel>& hardwareProfiles() const { return options_.hardwareProfiles; }

    // ---- for tests ---------------------------------------------------------------------------
    CompressionHooks& hooks() { return *hooks_; }
    // The sessions made that still exist and are not invalidated, oldest first.
    std::vector<std::shared_ptr<CompressionSession>> liveSessions() const;

  private:
    Runtime& runtime_;
    const Options options_;
    std::shared_ptr<CompressionHooks> hooks_ = std::make_shared<CompressionHooks>();
    mutable std::mutex mutex_;
    mutable std::vector<std::weak_ptr<CompressionSession>> sessions_;
};

}  // namespace orvane
