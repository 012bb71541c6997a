#include "platform/media/SimulatedScreenCapture.h"

#include <unordered_map>

namespace orvane {

SimulatedScreenCapture::SimulatedScreenCapture(Runtime& runtime, std::shared_ptr<DesktopModel> model)
    : runtime_(runtime), model_(std::move(model)), hooks_(std::make_shared<SimulatedCaptureHooks>()) {}

bool SimulatedScreenCapture::preflightAccess() const { return model_->screenRecordingAllowed(); }

bool SimulatedScreenCapture::requestAccess() {
    model_->journal().permissionPrompt(DesktopJournal::Permission::screenCapture);
    const bool allowed = model_->screenRecordingAllowed();
    if (!allowed && model_->prompts().screenRecordingGranted) model_->setScreenRecordingAllowed(true);
    return allowed;
}

std::expected<ShareableContent, CaptureStreamError> SimulatedScreenCapture::currentContent(
    ShareableContentQuery query) {
    if (auto failure = hooks_->takeContentFailure()) return std::unexpected(std::move(*failure));
    const auto scene = model_->snapshot();
    if (!scene.screenRecordingAllowed) {
        return std::unexpected(CaptureStreamError{CaptureStreamError::userDeclined,
                                                  "The user declined screen recording for this application."});
    }
    ShareableContent content;
    for (const auto& display : scene.displays) {
        if (!display.isOnline || display.mirrorOf != 0 || hooks_->takeDisplayHidden(display.displayID)) continue;
        content.displays.push_back({display.displayID, display.mode.width, display.mode.height, display.bounds});
    }
    std::unordered_map<int32_t, ShareableApplication> apps;
    for (const auto& app : scene.apps) {
        if (app.isTerminated) continue;
        ShareableApplication shareable{app.pid, app.bundleID, app.name};
        apps.emplace(app.pid, shareable);
        content.applications.push_back(std::move(shareable));
    }
    for (const auto& window : scene.windows) {
        const bool onScreen = window.isOnScreen && !window.isMinimised;
        if (query.excludeDesktopWindows && window.layer < 0) continue;
        if (query.onScreenWindowsOnly && !onScreen) continue;
        if (hooks_->takeWindowHidden(window.number)) continue;
        ShareableWindow shareable{
            .windowID = window.number, .frame = window.bounds, .windowLayer = window.layer, .isOnScreen = onScreen};
        if (!window.title.empty()) shareable.title = window.title;
        if (auto owner = apps.find(window.ownerPid); owner != apps.end()) shareable.owningApplication = owner->second;
        content.windows.push_back(std::move(shareable));
    }
    return content;
}

void SimulatedScreenCapture::shareableContent(ShareableContentQuery query, std::shared_ptr<SerialQueue> queue,
                                              ContentCompletion completion) {
    {
        std::lock_guard guard(mutex_);
        ++contentQueries_;
    }
    queue->async([result = currentContent(query), completion = std::move(completion)] { completion(result); });
}

std::shared_ptr<CaptureStream> SimulatedScreenCapture::makeStream(ContentFilter filter,
                                                                  StreamConfiguration configuration,
                                                                  std::weak_ptr<CaptureStreamDelegate> delegate) {
    auto stream = SimulatedCaptureStream::create({runtime_, model_, hooks_}, std::move(filter),
                                                 std::move(configuration), std::move(delegate));
    std::lock_guard guard(mutex_);
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    streams_.push_back(stream);
    if (retainsStreams_) retained_.push_back(stream);
    ++streamsMade_;
    return stream;
}

int SimulatedScreenCapture::contentQueryCount() const {
    std::lock_guard guard(mutex_);
    return contentQueries_;
}

std::vector<std::shared_ptr<SimulatedCaptureStream>> SimulatedScreenCapture::streams() const {
    std::lock_guard guard(mutex_);
    std::vector<std::shared_ptr<SimulatedCaptureStream>> live;
    for (const auto& weak : streams_) {
        if (auto stream = weak.lock()) live.push_back(std::move(stream));
    }
    return live;
}

void SimulatedScreenCapture::setRetainsStreams(bool retains) {
    std::lock_guard guard(mutex_);
    retainsStreams_ = retains;
    if (!retains) retained_.clear();
}

int SimulatedScreenCapture::streamsMade() const {
    std::lock_guard guard(mutex_);
    return streamsMade_;
}

void SimulatedScreenCapture::stopAllStreams(const CaptureStreamError& error) {
    for (const auto& stream : streams()) stream->stopWithError(error);
}

}  // namespace orvane
