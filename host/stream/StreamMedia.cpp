#include "host/stream/StreamMedia.h"

#include "core/common/Check.h"

namespace orvane {

LiveStreamEngines LiveStreamEngines::make(const Parts& parts) {
    auto videoEncoder = VideoEncoder::create({.runtime = parts.runtime, .sessionFactory = parts.compressionSessions});
    if (parts.nightShiftFilter) videoEncoder->setNightShiftFilter(parts.nightShiftFilter);
    auto screenCapture = parts.screenCapture;
    std::shared_ptr<VirtualDisplayWindowMagnet> magnet;
    if (parts.appCatalog) {
        ORVANE_CHECK(parts.workspace && parts.accessibility)
            << "the window magnet needs the workspace and accessibility";
        magnet = VirtualDisplayWindowMagnet::create({.runtime = parts.runtime,
                                                     .appCatalog = parts.appCatalog,
                                                     .windowServer = parts.windowServer,
                                                     .workspace = parts.workspace,
                                                     .accessibility = parts.accessibility});
    }
    return {
        .captureEngine = ScreenCaptureEngine::create(
            {.runtime = parts.runtime, .screenCapture = screenCapture, .windowServer = parts.windowServer}),
        .videoEncoder = std::move(videoEncoder),
        .audioEncoder = AudioEncoder::create({.runtime = parts.runtime, .converterFactory = parts.audioConverters}),
        .cursorTracker = CursorTracker::create(
            {.runtime = parts.runtime, .cursorSource = parts.cursorSource, .windowServer = parts.windowServer}),
        .hasScreenRecordingPermission = [screenCapture] { return screenCapture->preflightAccess(); },
        .windowMagnet = std::move(magnet),
    };
}

namespace {

// The sender's keyframe controls reach the encoder weakly: the encoder's
// output reaches the sender, and neither keeps the other alive.
StreamSender::Options senderOptions(const std::shared_ptr<VideoEncoder>& encoder) {
    std::weak_ptr<VideoEncoder> weak = encoder;
    return {.reencodeLastFrameAsKeyframe =
                [weak] {
                    if (auto locked = weak.lock()) locked->reencodeLastFrameAsKeyframe();
                },
            .forceKeyframe =
                [weak] {
                    if (auto locked = weak.lock()) locked->forceKeyframe();
                }};
}

}  // namespace

std::shared_ptr<StreamMedia> StreamMedia::create(LiveStreamEngines engines, StreamSenderPorts ports,
                                                 std::shared_ptr<RotationTrace> trace) {
    ORVANE_CHECK(engines.captureEngine && engines.videoEncoder && engines.audioEncoder && engines.cursorTracker)
        << "a live stream needs its four engines";
    return std::make_shared<StreamMedia>(Passkey{}, std::move(engines), std::move(ports), std::move(trace));
}

StreamMedia::StreamMedia(Passkey, LiveStreamEngines engines, StreamSenderPorts ports,
                         std::shared_ptr<RotationTrace> trace)
    : engines_(std::move(engines)),
      session_(ports.session),
      sender_(StreamSender::make(std::move(ports), senderOptions(engines_.videoEncoder))),
      trace_(std::move(trace)) {}

void StreamMedia::wireFramePath() {
    // Each handler runs only while both this object and its session live.
    auto bind = [weak = weak_from_this(), session = session_](auto member) {
        return [weak, session, member](auto&&... args) {
            auto self = weak.lock();
            auto held = session.lock();
            if (self && held) ((*self).*member)(std::forward<decltype(args)>(args)...);
        };
    };
    auto& capture = *engines_.captureEngine;
    // Frames go from the capture engine straight into the encoder; the trace
    // only looks at each one on its way.
    capture.feedEncoder(engines_.videoEncoder,
                        [trace = std::weak_ptr<RotationTrace>(trace_)](const PixelBuffer& pixels) {
                            if (auto held = trace.lock()) held->noteCapturedFrame(pixels.height() < pixels.width());
                        });
    capture.setOnAudioSample([weak = weak_from_this(), session = session_](const SampleBuffer& sample) {
        auto self = weak.lock();
        auto held = session.lock();
        if (self && held) self->engines_.audioEncoder->ingest(sample);
    });
    engines_.videoEncoder->setOnEncodedFrame(bind(&StreamMedia::handleEncodedVideoFrame));
    std::weak_ptr<StreamSender> sender = sender_;
    engines_.audioEncoder->setOnEncodedAudio([sender](const AudioFramePacket& packet) {
        if (auto locked = sender.lock()) locked->sendAudioPacket(packet);
    });
    engines_.cursorTracker->setOnCursorUpdate([sender](const CursorPacket& packet) {
        if (auto locked = sender.lock()) locked->sendCursorPacket(packet);
    });
}

void StreamMedia::handleEncodedVideoFrame(EncodedVideoFrame frame) {
    if (frame.isKeyframe) trace_->noteEncodedKeyframe(frame.width, frame.height);
    sender_->handleEncodedVideoFrame(std::move(frame));
}

}  // namespace orvane
