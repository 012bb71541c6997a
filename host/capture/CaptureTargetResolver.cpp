#include "host/capture/CaptureTargetResolver.h"

#include <algorithm>
#include <cmath>

#include "host/capture/WindowCatalog.h"

namespace orvane {

namespace {

template <class T, class Id>
const T* findByID(const std::vector<T>& items, Id T::*member, Id id) {
    auto found = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.*member == id; });
    return found == items.end() ? nullptr : &*found;
}

const ShareableDisplay* listedDisplay(const ShareableContent& content, uint32_t displayID) {
    return findByID(content.displays, &ShareableDisplay::displayID, displayID);
}

const ShareableWindow* listedWindow(const ShareableContent& content, uint32_t windowID) {
    return findByID(content.windows, &ShareableWindow::windowID, windowID);
}

bool atLeast(const Rect& rect, double side) { return rect.width >= side && rect.height >= side; }

CaptureTargetBounds displayTargetBounds(const StreamConfig& config, uint32_t displayID,
                                        const DisplayCaptureGeometry& geometry) {
    CaptureTargetBounds bounds{.mode = config.mode,
                               .displayID = displayID,
                               .globalFrame = geometry.globalFrame,
                               .pixelWidth = geometry.pixels.width,
                               .pixelHeight = geometry.pixels.height};
    // An app stage is a display capture that remembers the window it stages.
    if (config.mode == CaptureMode::appStage) bounds.windowID = config.windowID;
    return bounds;
}

}  // namespace

struct CaptureTargetResolver::Job {
    StreamConfig config;
    std::optional<Rect> sourceRect{};
    Completion completion{};
    uint32_t target = 0;                           // the display or window sought
    int queries = 0;                               // made so far
    std::optional<ShareableWindow> firstAnswer{};  // a single window's first sighting, while it settles
};

std::shared_ptr<CaptureTargetResolver> CaptureTargetResolver::create(std::shared_ptr<ScreenCapture> screenCapture,
                                                                     std::shared_ptr<const WindowServer> windowServer,
                                                                     std::shared_ptr<SerialQueue> queue) {
    return std::make_shared<CaptureTargetResolver>(Passkey{}, std::move(screenCapture), std::move(windowServer),
                                                   std::move(queue));
}

CaptureTargetResolver::CaptureTargetResolver(Passkey, std::shared_ptr<ScreenCapture> screenCapture,
                                             std::shared_ptr<const WindowServer> windowServer,
                                             std::shared_ptr<SerialQueue> queue)
    : screenCapture_(std::move(screenCapture)), windowServer_(std::move(windowServer)), queue_(std::move(queue)) {}

void CaptureTargetResolver::resolveContent(const StreamConfig& config, std::optional<Rect> sourceRect,
                                           Completion completion) {
    auto job = std::make_shared<Job>(Job{config, sourceRect, std::move(completion)});
    if (CaptureGeometry::isWindowKind(config.mode)) {
        if (!config.windowID) {
            fail(job, ScreenCaptureError::windowNotFound(0));
            return;
        }
        job->target = *config.windowID;
    } else {
        job->target = config.displayID.value_or(windowServer_->mainDisplayID());
    }
    query(job, config.mode == CaptureMode::singleWindow);
}

void CaptureTargetResolver::query(const std::shared_ptr<Job>& job, bool excludeDesktopWindows) {
    ++job->queries;
    screenCapture_->shareableContent(
        {.excludeDesktopWindows = excludeDesktopWindows, .onScreenWindowsOnly = false}, queue_,
        [self = shared_from_this(), job](auto content) { self->onContent(job, std::move(content)); });
}

void CaptureTargetResolver::retry(const std::shared_ptr<Job>& job, std::chrono::milliseconds delay) {
    queue_->asyncAfter(
        delay, [self = shared_from_this(), job] { self->query(job, job->config.mode == CaptureMode::singleWindow); });
}

void CaptureTargetResolver::fail(const std::shared_ptr<Job>& job, CaptureEngineError error) {
    queue_->async([job, error = std::move(error)] { job->completion(std::unexpected(error)); });
}

void CaptureTargetResolver::onContent(const std::shared_ptr<Job>& job,
                                      std::expected<ShareableContent, CaptureStreamError> content) {
    if (!content) {
        job->completion(std::unexpected(std::move(content.error())));
        return;
    }
    switch (job->config.mode) {
        case CaptureMode::isolatedSeat: onSeatContent(job, *content); return;
        case CaptureMode::singleWindow: onWindowContent(job, *content); return;
        default: onDisplayContent(job, *content); return;
    }
}

// ---- displays ----------------------------------------------------------------------------------

PixelSize CaptureTargetResolver::displayPixels(const ShareableDisplay& display) const {
    if (auto mode = windowServer_->currentMode(display.displayID)) return {mode->pixelWidth, mode->pixelHeight};
    return {display.width, display.height};
}

ResolvedCaptureTarget CaptureTargetResolver::captureDisplay(const StreamConfig& config, std::optional<Rect> sourceRect,
                                                            const ShareableDisplay& display) const {
    const Rect frame = windowServer_->displayBounds(display.displayID).value_or(display.frame);
    const auto geometry = CaptureGeometry::displayCaptureGeometry(
        {.config = config,
         .pixels = CaptureGeometry::orientedLike(displayPixels(display), frame),
         .sourceRect = sourceRect,
         .honoursSourceRect = CaptureGeometry::isVirtualDisplayKind(config.mode),
         .displayFrame = frame});
    return {DisplayContentFilter{display, {}}, displayTargetBounds(config, display.displayID, geometry)};
}

void CaptureTargetResolver::onDisplayContent(const std::shared_ptr<Job>& job, const ShareableContent& content) {
    const auto& config = job->config;
    const auto done = [&](const ShareableDisplay& display) {
        job->completion(captureDisplay(config, job->sourceRect, display));
    };
    if (const auto* display = listedDisplay(content, job->target)) return done(*display);
    if (config.mode == CaptureMode::virtualMirror) {
        const uint32_t primary = windowServer_->mirrorSetPrimary(job->target);
        const auto* listed = primary != 0 && primary != job->target ? listedDisplay(content, primary) : nullptr;
        if (listed != nullptr) {
            const bool square = config.width == config.height;
            const bool sameOrientation = displayPixels(*listed).isLandscape() == (config.height < config.width);
            if (square || sameOrientation || job->queries >= 9) return done(*listed);
        }
        if (job->queries == 10) {
            if (const auto* main = listedDisplay(content, windowServer_->mainDisplayID())) return done(*main);
        }
    }
    if (config.mode == CaptureMode::physicalDisplay && !config.displayID && !content.displays.empty()) {
        return done(content.displays.front());
    }
    if (job->queries < CaptureGeometry::displayQueryLimit(config.mode)) {
        retry(job, job->queries <= earlyDisplayQueries ? earlyDisplayRetry : lateDisplayRetry);
        return;
    }
    job->completion(std::unexpected(ScreenCaptureError::displayNotFound(job->target)));
}

std::optional<CaptureTargetBounds> CaptureTargetResolver::quickDisplayBounds(const StreamConfig& config,
                                                                             std::optional<Rect> sourceRect) const {
    if (CaptureGeometry::isWindowKind(config.mode)) return std::nullopt;
    const uint32_t id = config.displayID.value_or(windowServer_->mainDisplayID());
    const auto frame = windowServer_->displayBounds(id);
    const auto mode = windowServer_->currentMode(id);
    if (!frame || !mode || !(frame->width >= 160 && frame->height >= 120)) return std::nullopt;
    const auto pixels = CaptureGeometry::orientedLike({mode->pixelWidth, mode->pixelHeight}, *frame);
    if (pixels.width < CaptureGeometry::minPixelWidth || pixels.height < CaptureGeometry::minPixelHeight) {
        return std::nullopt;
    }
    const bool isVirtual = CaptureGeometry::isVirtualDisplayKind(config.mode);
    if (isVirtual && !sourceRect && config.width != config.height &&
        (config.height < config.width) != pixels.isLandscape()) {
        return std::nullopt;
    }
    const auto geometry = CaptureGeometry::displayCaptureGeometry({.config = config,
                                                                   .pixels = pixels,
                                                                   .sourceRect = sourceRect,
                                                                   .honoursSourceRect = isVirtual,
                                                                   .displayFrame = *frame});
    return displayTargetBounds(config, id, geometry);
}

double CaptureTargetResolver::backingScale(const Rect& around) const {
    const Point centre = around.centre();
    for (uint32_t id : windowServer_->onlineDisplays()) {
        const auto bounds = windowServer_->displayBounds(id);
        if (!bounds || !bounds->contains(centre)) continue;
        const auto mode = windowServer_->currentMode(id);
        if (!mode || mode->width <= 0) continue;
        return std::max(1.0, static_cast<double>(mode->pixelWidth) / static_cast<double>(mode->width));
    }
    return fallbackBackingScale;
}

// ---- windows -----------------------------------------------------------------------------------

void CaptureTargetResolver::onSeatContent(const std::shared_ptr<Job>& job, const ShareableContent& content) {
    const auto* window = listedWindow(content, job->target);
    if (window == nullptr) {
        if (job->queries < seatQueryLimit) {
            retry(job, seatRetry);
        } else {
            job->completion(std::unexpected(ScreenCaptureError::windowNotFound(job->target)));
        }
        return;
    }
    const auto size = CaptureGeometry::isolatedSeatSize(job->config);
    job->completion(ResolvedCaptureTarget{WindowContentFilter{*window},
                                          {.mode = CaptureMode::isolatedSeat,
                                           .windowID = window->windowID,
                                           .globalFrame = window->frame,
                                           .pixelWidth = size.width,
                                           .pixelHeight = size.height}});
}

void CaptureTargetResolver::onWindowContent(const std::shared_ptr<Job>& job, const ShareableContent& content) {
    const auto* window = listedWindow(content, job->target);
    if (job->firstAnswer) {  // the settle query: keep the first answer when the window is missing now
        finishWindow(job, window != nullptr ? *window : *job->firstAnswer);
        return;
    }
    if (window == nullptr) {
        job->completion(std::unexpected(ScreenCaptureError::windowNotFound(job->target)));
        return;
    }
    const auto server = WindowCatalog::windowBounds(*windowServer_, job->target);
    if (server && atLeast(*server, windowSettleMinimumSide) &&
        (std::fabs(server->width - window->frame.width) > windowSettleTolerance ||
         std::fabs(server->height - window->frame.height) > windowSettleTolerance)) {
        job->firstAnswer = *window;
        retry(job, windowSettleWait);
        return;
    }
    finishWindow(job, *window);
}

void CaptureTargetResolver::finishWindow(const std::shared_ptr<Job>& job, const ShareableWindow& window) {
    Rect frame = window.frame;
    if (!atLeast(frame, usableFrameMinimumSide)) {
        const auto server = WindowCatalog::windowBounds(*windowServer_, job->target);
        if (server && atLeast(*server, usableFrameMinimumSide)) frame = *server;
    }
    const auto size = CaptureGeometry::singleWindowSize(job->config, frame, backingScale(frame));
    job->completion(ResolvedCaptureTarget{WindowContentFilter{window},
                                          {.mode = CaptureMode::singleWindow,
                                           .windowID = window.windowID,
                                           .globalFrame = frame,
                                           .pixelWidth = size.width,
                                           .pixelHeight = size.height}});
}

}  // namespace orvane
