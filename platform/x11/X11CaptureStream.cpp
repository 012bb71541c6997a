#include "platform/x11/X11CaptureStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/common/Log.h"
#include "platform/x11/X11WindowFacts.h"

namespace orvane {

namespace {

CaptureStreamError sourceGone() {
    return {CaptureStreamError::noCaptureSource, "The captured display or window is gone."};
}

}  // namespace

std::shared_ptr<X11CaptureStream> X11CaptureStream::create(Parts parts, ContentFilter filter,
                                                           StreamConfiguration configuration,
                                                           std::weak_ptr<CaptureStreamDelegate> delegate) {
    return std::make_shared<X11CaptureStream>(Passkey{}, std::move(parts), std::move(filter), std::move(configuration),
                                              std::move(delegate));
}

X11CaptureStream::X11CaptureStream(Passkey, Parts parts, ContentFilter filter, StreamConfiguration configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate)
    : runtime_(parts.runtime),
      display_(std::move(parts.display)),
      displays_(std::move(parts.displays)),
      soundOptions_(std::move(parts.sound)),
      delegate_(std::move(delegate)),
      queue_(runtime_.makeQueue("com.orvane.capture.stream", QualityOfService::userInteractive)),
      filter_(std::move(filter)),
      configuration_(std::move(configuration)) {}

X11CaptureStream::~X11CaptureStream() {
    sound_.reset();  // first: its thread calls into this stream
    std::lock_guard guard(mutex_);
    cancelTimerLocked();
}

std::expected<void, CaptureStreamError> X11CaptureStream::addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                                          StreamOutputType type,
                                                                          std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    return outputs_.add(std::move(output), type, std::move(queue));
}

std::expected<void, CaptureStreamError> X11CaptureStream::removeStreamOutput(StreamOutputType type) {
    std::lock_guard guard(mutex_);
    return outputs_.remove(type);
}

void X11CaptureStream::startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    {
        std::lock_guard guard(mutex_);
        if (auto refused = lifecycle_.beginStart(); !refused) {
            completeCaptureCall(queue, std::move(completion), std::move(refused));
            return;
        }
    }
    queue_->async([self = shared_from_this(), queue = std::move(queue), completion = std::move(completion)] {
        self->finishStart(queue, completion);
    });
}

void X11CaptureStream::finishStart(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::string failure;
    if (!grabber_) {
        auto opened = X11FrameGrabber::open(display_);
        if (opened)
            grabber_ = std::move(*opened);
        else
            failure = opened.error();
    }
    auto sound = grabber_ ? startSound() : nullptr;
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        result = lifecycle_.finishStart(
            grabber_ ? std::nullopt : std::optional(CaptureStreamError{CaptureStreamError::failedToStart, failure}));
        if (result) {
            changed_ = true;
            startTimerLocked();
            std::swap(sound_, sound);
        }
    }
    sound.reset();
    completeCaptureCall(queue, std::move(completion), std::move(result));
}

std::unique_ptr<PulseAudioCapture> X11CaptureStream::startSound() {
    PulseAudioCaptureOptions options;
    {
        std::lock_guard guard(mutex_);
        if (!soundOptions_ || !configuration_.capturesAudio || !outputs_.audio()) return nullptr;
        options = *soundOptions_;
        options.sampleRate = static_cast<uint32_t>(std::clamp<int64_t>(configuration_.sampleRate, 8'000, 192'000));
        options.channels = static_cast<uint8_t>(std::clamp<int64_t>(configuration_.channelCount, 1, 8));
    }
    auto started =
        PulseAudioCapture::start(runtime_, options, [this](std::span<const float> samples) { deliverSound(samples); });
    if (!started) {
        Logger{"Audio"}.notice("the stream carries no sound: {}", started.error());
        return nullptr;
    }
    Logger{"Audio"}.info("the stream carries the sound of the PulseAudio sink \"{}\"", (*started)->sinkName());
    return std::move(*started);
}

void X11CaptureStream::deliverSound(std::span<const float> interleaved) {
    std::optional<CaptureStreamOutputs::Output> output;
    uint32_t rate = 0, channels = 0;
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.isRunning() || !outputs_.audio() || !soundOptions_) return;
        output = outputs_.audio();
        rate = static_cast<uint32_t>(std::clamp<int64_t>(configuration_.sampleRate, 8'000, 192'000));
        channels = static_cast<uint32_t>(std::clamp<int64_t>(configuration_.channelCount, 1, 8));
    }
    const size_t frames = interleaved.size() / channels;
    auto list = std::make_shared<AudioBufferList>();
    list->format = AudioStreamBasicDescription{.sampleRate = static_cast<double>(rate),
                                               .formatID = AudioFormatID::linearPCM,
                                               .formatFlags = AudioFormatFlags::isFloat | AudioFormatFlags::isPacked,
                                               .bytesPerPacket = 4 * channels,
                                               .framesPerPacket = 1,
                                               .bytesPerFrame = 4 * channels,
                                               .channelsPerFrame = channels,
                                               .bitsPerChannel = 32};
    list->sampleCount = static_cast<int64_t>(frames);
    AudioBuffer buffer{.numberChannels = channels, .data = Bytes(frames * channels * sizeof(float))};
    std::memcpy(buffer.data.data(), interleaved.data(), buffer.data.size());
    list->buffers.push_back(std::move(buffer));
    const auto nowNs = static_cast<int64_t>(runtime_.clock().monotonicNs());
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(nowNs),
                        .duration = MediaTime::make(static_cast<int64_t>(frames), static_cast<int32_t>(rate)),
                        .audioBuffers = std::move(list)};
    // Held weakly until the output's queue: a strong hold here could make
    // this, the sound's own thread, the one that ends the stream, whose end
    // waits for that thread.
    output->queue->async([weak = weak_from_this(), target = output->output, sample = std::move(sample)] {
        auto self = weak.lock();
        auto receiver = target.lock();
        if (self && receiver) receiver->didOutputSampleBuffer(*self, sample, StreamOutputType::audio);
    });
}

void X11CaptureStream::stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::expected<void, CaptureStreamError> result;
    std::unique_ptr<PulseAudioCapture> sound;
    {
        std::lock_guard guard(mutex_);
        result = lifecycle_.stop();
        if (result) cancelTimerLocked();
        std::swap(sound, sound_);
    }
    sound.reset();
    completeCaptureCall(queue, std::move(completion), std::move(result));
}

void X11CaptureStream::stopWithError(CaptureStreamError error) {
    std::unique_ptr<PulseAudioCapture> sound;
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.stopOnOwn()) return;
        cancelTimerLocked();
        std::swap(sound, sound_);
    }
    sound.reset();
    queue_->async([self = shared_from_this(), error = std::move(error)] {
        if (auto delegate = self->delegate_.lock()) delegate->didStopWithError(*self, error);
    });
}

void X11CaptureStream::updateContentFilter(ContentFilter filter, std::shared_ptr<SerialQueue> queue,
                                           Completion completion) {
    {
        std::lock_guard guard(mutex_);
        filter_ = std::move(filter);
        changed_ = true;
        if (lifecycle_.isRunning()) startTimerLocked();
    }
    completeCaptureCall(queue, std::move(completion), {});
}

void X11CaptureStream::updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                           Completion completion) {
    {
        std::lock_guard guard(mutex_);
        configuration_ = std::move(configuration);
        changed_ = true;
        if (lifecycle_.isRunning()) startTimerLocked();
    }
    completeCaptureCall(queue, std::move(completion), {});
}

std::chrono::nanoseconds X11CaptureStream::frameInterval() const {
    std::lock_guard guard(mutex_);
    return frameIntervalLocked();
}

std::chrono::nanoseconds X11CaptureStream::frameIntervalLocked() const {
    std::optional<X11Monitor> monitor;
    if (const auto* display = std::get_if<DisplayContentFilter>(&filter_)) {
        monitor = displays_->monitor(display->display.displayID);
    }
    if (!monitor) monitor = displays_->mainMonitor();
    return captureFrameInterval(monitor ? monitor->mode.refreshRateHz : X11Displays::fallbackRefreshHz, configuration_);
}

void X11CaptureStream::startTimerLocked() {
    cancelTimerLocked();
    frameTimer_ = startFrameTimer(runtime_, queue_, frameIntervalLocked(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
}

void X11CaptureStream::cancelTimerLocked() {
    if (frameTimer_) frameTimer_->cancel();
    frameTimer_.reset();
}

std::optional<Rect> X11CaptureStream::sourceRootPixels(const ContentFilter& filter,
                                                       const StreamConfiguration& configuration) const {
    if (const auto* window = std::get_if<WindowContentFilter>(&filter)) {
        auto facts = X11WindowFactsReader(grabber_->connection()).read(window->window.windowID);
        if (!facts) return std::nullopt;
        return facts->frameRootPixels;
    }
    const auto& display = std::get<DisplayContentFilter>(filter).display;
    const auto monitor = displays_->monitor(display.displayID);
    if (!monitor) return std::nullopt;
    if (!configuration.sourceRect) return monitor->rootPixels;
    Rect source = *configuration.sourceRect;
    source.x += monitor->rootPixels.x;
    source.y += monitor->rootPixels.y;
    return source.intersection(monitor->rootPixels);
}

void X11CaptureStream::tick() {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    ContentFilter filter;
    StreamConfiguration configuration;
    std::optional<CaptureStreamOutputs::Output> output;
    std::chrono::nanoseconds interval;
    bool changed = false;
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.isRunning() || !outputs_.screen()) return;
        filter = filter_;
        configuration = configuration_;
        output = outputs_.screen();
        interval = frameIntervalLocked();
        changed = std::exchange(changed_, false);
    }
    if (!CaptureStreamOutputs::wantsFrame(*output)) {
        // Nothing would take this frame: no grab, and the damage and any
        // change wait for the next tick that is wanted.
        if (changed) {
            std::lock_guard guard(mutex_);
            changed_ = true;
        }
        return;
    }
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(static_cast<int64_t>(nowNs)),
                        .duration = MediaTime::fromNanoseconds(interval.count()),
                        .frameInfo = FrameInfo{.status = static_cast<int64_t>(FrameStatus::complete)}};
    const bool damaged = grabber_->takeDamage();
    if (!damaged && !changed && hasFrame_) {
        sample.frameInfo->status = static_cast<int64_t>(FrameStatus::idle);
        CaptureStreamOutputs::deliver(*output, shared_from_this(), std::move(sample), StreamOutputType::screen);
        return;
    }
    const auto source = sourceRootPixels(filter, configuration);
    if (!source) {
        stopWithError(sourceGone());
        return;
    }
    // BGRA buffers are MIT-SHM segments, so that at the source's own size the
    // server writes the frame straight into one; otherwise the grab is
    // scaled into the buffer.
    const bool bgra = configuration.pixelFormat == PixelFormat::bgra;
    auto buffer = takeFrameBuffer(pool_, configuration.pixelFormat, captureFrameDimension(configuration.width),
                                  captureFrameDimension(configuration.height), configuration.queueDepth,
                                  bgra ? grabber_->sharedMemoryAllocator() : nullptr);
    auto image = buffer ? grabber_->grabInto(*source, *buffer) : std::nullopt;
    if (!image) image = grabber_->grab(*source);
    if (image && !buffer) {
        // The consumer holds every buffer: this frame is dropped, and the
        // next tick grabs afresh.
        std::lock_guard guard(mutex_);
        changed_ = true;
        return;
    }
    if (!image || !scaler_.scale(*image, *buffer, configuration.preservesAspectRatio, configuration.colorMatrix)) {
        hasFrame_ = false;
        sample.frameInfo->status = static_cast<int64_t>(FrameStatus::blank);
        CaptureStreamOutputs::deliver(*output, shared_from_this(), std::move(sample), StreamOutputType::screen);
        return;
    }
    // Making 8 MB of alpha opaque costs more than the grab; no reader takes
    // a capture frame's alpha, so the frame says its fourth byte is padding.
    auto attachments = captureAttachments(configuration);
    attachments.alphaIsPadding = bgra;
    buffer->setAttachments(attachments);
    sample.imageBuffer = std::move(buffer);
    hasFrame_ = true;
    CaptureStreamOutputs::deliver(*output, shared_from_this(), std::move(sample), StreamOutputType::screen);
}

}  // namespace orvane
