#include "platform/media/VideoCompression.h"

#include <algorithm>

namespace orvane {

VideoCompression::VideoCompression(Runtime& runtime) : VideoCompression(runtime, Options{}) {}

VideoCompression::VideoCompression(Runtime& runtime, Options options)
    : runtime_(runtime), options_(std::move(options)) {}

std::expected<std::shared_ptr<CompressionSession>, OSStatus> VideoCompression::createSession(
    const SessionRequest& request) {
    const auto inRange = [](int32_t side) { return side >= minDimension && side <= maxDimension && side % 2 == 0; };
    if (!inRange(request.width) || !inRange(request.height)) return std::unexpected(MediaStatus::invalidParameter);
    const bool hasHardware = std::ranges::any_of(
        options_.hardwareProfiles, [&](ProfileLevel profile) { return codecKind(profile) == request.codec; });
    const auto& specification = request.specification;
    if (specification.requireHardwareAcceleratedVideoEncoder && !hasHardware) {
        return std::unexpected(MediaStatus::couldNotFindVideoEncoder);
    }
    hooks_->countSessionCreated();
    const bool wantsHardware =
        specification.enableHardwareAcceleratedVideoEncoder || specification.requireHardwareAcceleratedVideoEncoder;
    auto session = CompressionSession::create({.queue = runtime_.makeQueue("com.orvane.media.compression"),
                                               .hooks = hooks_,
                                               .width = request.width,
                                               .height = request.height,
                                               .codec = request.codec,
                                               .usesHardware = wantsHardware && hasHardware,
                                               .hardwareProfiles = options_.hardwareProfiles});
    std::lock_guard guard(mutex_);
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    sessions_.push_back(session);
    return session;
}

std::vector<std::shared_ptr<CompressionSession>> VideoCompression::liveSessions() const {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<CompressionSession>> live;
    for (const auto& weak : sessions_) {
        if (auto session = weak.lock(); session && !session->isInvalidated()) live.push_back(std::move(session));
    }
    return live;
}

}  // namespace orvane
