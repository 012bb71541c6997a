#include "platform/vnc/VncCaptureStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/common/Log.h"

namespace orvane {

// What the reader thread and the stream share: the connection, and the
// screen as finished updates left it, in snapshots. The reader copies only
// what changed into a snapshot the stream is not reading, so a frame never
// mixes two updates, and neither side waits for the other's copy or
// conversion: receiving the next update overlaps converting the last.
class VncCaptureStream::Reader {
  public:
    std::atomic<bool> stopping{false};

    std::shared_ptr<VncClient> client() const {
        std::lock_guard guard(mutex_);
        return client_;
    }

    // False when the stream was stopped while the reader connected.
    bool adopt(std::shared_ptr<VncClient> client) {
        std::lock_guard guard(mutex_);
        if (stopping) return false;
        client_ = std::move(client);
        return true;
    }

    void stop() {
        std::lock_guard guard(mutex_);
        stopping = true;
        if (client_) client_->interrupt();
    }

    void forget() {
        std::lock_guard guard(mutex_);
        client_.reset();
    }

    // Reads until the stream stops (none) or the connection is lost for
    // good (why). A guest that changes its display while a client shakes
    // hands can leave server and client disagreeing on the size, which ends
    // the connection at the next update; a new connection learns the size
    // afresh, so a broken one is replaced, a few times in a row at most.
    std::optional<std::string> run(std::shared_ptr<VncClient> client, const Parts& parts, const Clock& clock) {
        int failures = 0;
        while (true) {
            const uint64_t connectedNs = clock.monotonicNs();
            while (!stopping && client->pump(parts.readerWait)) publish(*client);
            if (stopping) return forget(), std::nullopt;
            const bool lasted = clock.monotonicNs() - connectedNs >=
                                static_cast<uint64_t>(std::chrono::nanoseconds(parts.steadyConnection).count());
            failures = lasted ? 1 : failures + 1;
            std::string error = client->error();
            if (failures > parts.reconnectAttempts) return forget(), error;
            Logger{"VNC"}.notice("the connection to the guest's screen broke ({}); connecting again", error);
            // The old connection goes first: a server may serve one at a time.
            forget();
            client.reset();
            auto next = VncClient::connect(parts.connection, clock);
            if (!next) return forget(), next.error();
            client = std::move(*next);
            if (!adopt(client)) return forget(), std::nullopt;
        }
    }

    // Copies what the last updates changed into a snapshot that the
    // stream is not converting and that is not the latest one, then makes
    // it the latest.
    void publish(VncClient& client) {
        const auto damage = client.takeDamage();
        if (!damage) return;
        const GrabbedImage image = client.framebuffer();
        size_t target = 0;
        {
            std::lock_guard guard(mutex_);
            while (static_cast<int>(target) == latest_ || static_cast<int>(target) == inUse_) ++target;
        }
        // Only this thread writes snapshots and their stale areas; the
        // stream reads the latest, never the target.
        for (auto& snapshot : snapshots_) snapshot.stale = snapshot.stale ? snapshot.stale->united(*damage) : *damage;
        auto& snapshot = snapshots_[target];
        if (snapshot.width != image.width || snapshot.height != image.height) {
            snapshot.width = image.width;
            snapshot.height = image.height;
            snapshot.pixels.assign(image.bytesPerRow * static_cast<size_t>(image.height), 0);
            snapshot.stale = Rect{0, 0, static_cast<double>(image.width), static_cast<double>(image.height)};
        }
        const Rect area =
            snapshot.stale->intersection({0, 0, static_cast<double>(image.width), static_cast<double>(image.height)});
        const auto x = static_cast<size_t>(area.x), y = static_cast<size_t>(area.y);
        const auto bytes = static_cast<size_t>(area.width) * 4;
        for (size_t row = y; row < y + static_cast<size_t>(area.height); ++row) {
            const size_t at = row * image.bytesPerRow + x * 4;
            std::memcpy(snapshot.pixels.data() + at, image.data + at, bytes);
        }
        snapshot.stale.reset();
        std::lock_guard guard(mutex_);
        latest_ = static_cast<int>(target);
        fresh_ = true;
    }

    // Runs `convert` on the latest snapshot, cropped to `crop` (screen
    // pixels; none: all of it), while the reader writes only the others.
    // Nothing before the first update. `fresh` says whether an update came
    // since the last call.
    template <class Convert>
    void withSnapshot(const std::optional<Rect>& crop, Convert convert) {
        bool fresh = false;
        {
            std::lock_guard guard(mutex_);
            if (latest_ < 0) return;
            inUse_ = latest_;
            fresh = std::exchange(fresh_, false);
        }
        const auto& snapshot = snapshots_[static_cast<size_t>(inUse_)];
        const Rect all{0, 0, static_cast<double>(snapshot.width), static_cast<double>(snapshot.height)};
        const Rect area = crop ? crop->intersection(all) : all;
        if (area.width >= 1 && area.height >= 1) {
            const size_t stride = static_cast<size_t>(snapshot.width) * 4;
            const auto x = static_cast<size_t>(area.x), y = static_cast<size_t>(area.y);
            convert(GrabbedImage{snapshot.pixels.data() + y * stride + x * 4, static_cast<int>(area.width),
                                 static_cast<int>(area.height), stride},
                    fresh);
        }
        std::lock_guard guard(mutex_);
        inUse_ = -1;
    }

  private:
    // The screen as one finished update left it, and what changed since it
    // was last brought up to date.
    struct Snapshot {
        std::vector<uint8_t> pixels;
        int width = 0;
        int height = 0;
        std::optional<Rect> stale;
    };

    mutable std::mutex mutex_;
    std::shared_ptr<VncClient> client_;
    // Three, so that one is always free to write while the stream converts
    // one and another is the latest.
    std::array<Snapshot, 3> snapshots_;
    int latest_ = -1;
    int inUse_ = -1;
    bool fresh_ = false;
};

std::shared_ptr<VncCaptureStream> VncCaptureStream::create(Parts parts, StreamConfiguration configuration,
                                                           std::weak_ptr<CaptureStreamDelegate> delegate) {
    return std::make_shared<VncCaptureStream>(Passkey{}, std::move(parts), std::move(configuration),
                                              std::move(delegate));
}

VncCaptureStream::VncCaptureStream(Passkey, Parts parts, StreamConfiguration configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate)
    : runtime_(parts.runtime),
      parts_(std::move(parts)),
      delegate_(std::move(delegate)),
      queue_(runtime_.makeQueue("com.orvane.capture.vnc", QualityOfService::userInteractive)),
      configuration_(std::move(configuration)) {}

VncCaptureStream::~VncCaptureStream() {
    std::unique_ptr<RuntimeThread> thread;
    {
        std::lock_guard guard(mutex_);
        cancelTimerLocked();
        if (reader_) reader_->stop();
        thread = std::move(readerThread_);
    }
    thread.reset();  // joins: the reader holds nothing of this stream
}

std::expected<void, CaptureStreamError> VncCaptureStream::addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                                          StreamOutputType type,
                                                                          std::shared_ptr<SerialQueue> queue) {
    std::lock_guard guard(mutex_);
    return outputs_.add(std::move(output), type, std::move(queue));
}

std::expected<void, CaptureStreamError> VncCaptureStream::removeStreamOutput(StreamOutputType type) {
    std::lock_guard guard(mutex_);
    return outputs_.remove(type);
}

void VncCaptureStream::startCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::unique_ptr<RuntimeThread> previous;
    std::shared_ptr<Reader> reader;
    {
        std::lock_guard guard(mutex_);
        if (auto refused = lifecycle_.beginStart(); !refused) {
            completeCaptureCall(queue, std::move(completion), std::move(refused));
            return;
        }
        previous = std::move(readerThread_);
        reader_ = reader = std::make_shared<Reader>();
    }
    previous.reset();  // an earlier reader, already told to stop
    auto body = [reader, parts = parts_, &clock = runtime_.clock(), streamQueue = queue_, weak = weak_from_this(),
                 queue = std::move(queue), completion = std::move(completion)]() mutable {
        auto connected = VncClient::connect(parts.connection, clock);
        std::shared_ptr<VncClient> client = connected ? std::shared_ptr<VncClient>(std::move(*connected)) : nullptr;
        std::string failure = connected ? std::string() : connected.error();
        if (client && !reader->adopt(client)) {
            client.reset();
            failure = "the stream was stopped while it connected";
        }
        streamQueue->async([weak, queue, completion = std::move(completion), failure] {
            if (auto self = weak.lock()) self->finishStart(queue, completion, failure);
        });
        if (!client) return;
        const auto error = reader->run(std::move(client), parts, clock);
        if (!error) return;
        streamQueue->async([weak, error = *error] {
            if (auto self = weak.lock()) self->stopWithError({CaptureStreamError::noCaptureSource, error});
        });
    };
    auto thread = runtime_.startThread("com.orvane.capture.vnc.reader", std::move(body));
    std::lock_guard guard(mutex_);
    readerThread_ = std::move(thread);
}

void VncCaptureStream::finishStart(std::shared_ptr<SerialQueue> queue, Completion completion, std::string failure) {
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        result = lifecycle_.finishStart(
            failure.empty() ? std::nullopt
                            : std::optional(CaptureStreamError{CaptureStreamError::failedToStart, failure}));
        if (result) {
            changed_ = true;
            startTimerLocked();
        } else if (reader_) {
            reader_->stop();
        }
    }
    if (!failure.empty()) Logger{"VNC"}.notice("the guest's screen cannot be captured: {}", failure);
    completeCaptureCall(queue, std::move(completion), std::move(result));
}

void VncCaptureStream::stopCapture(std::shared_ptr<SerialQueue> queue, Completion completion) {
    std::expected<void, CaptureStreamError> result;
    {
        std::lock_guard guard(mutex_);
        result = lifecycle_.stop();
        if (result) {
            cancelTimerLocked();
            if (reader_) reader_->stop();
        }
    }
    completeCaptureCall(queue, std::move(completion), std::move(result));
}

void VncCaptureStream::stopWithError(CaptureStreamError error) {
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.stopOnOwn()) return;
        cancelTimerLocked();
        if (reader_) reader_->stop();
    }
    Logger{"VNC"}.warning("the guest's screen capture ended: {}", error.description);
    if (auto delegate = delegate_.lock()) delegate->didStopWithError(*this, error);
}

void VncCaptureStream::updateContentFilter(ContentFilter, std::shared_ptr<SerialQueue> queue, Completion completion) {
    completeCaptureCall(queue, std::move(completion), {});
}

void VncCaptureStream::updateConfiguration(StreamConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                                           Completion completion) {
    {
        std::lock_guard guard(mutex_);
        configuration_ = std::move(configuration);
        changed_ = true;
        if (lifecycle_.isRunning()) startTimerLocked();
    }
    completeCaptureCall(queue, std::move(completion), {});
}

std::chrono::nanoseconds VncCaptureStream::frameInterval() const {
    std::lock_guard guard(mutex_);
    return frameIntervalLocked();
}

std::shared_ptr<VncClient> VncCaptureStream::client() const {
    std::lock_guard guard(mutex_);
    return reader_ && lifecycle_.isRunning() ? reader_->client() : nullptr;
}

std::chrono::nanoseconds VncCaptureStream::frameIntervalLocked() const {
    return captureFrameInterval(parts_.refreshRateHz, configuration_);
}

void VncCaptureStream::startTimerLocked() {
    cancelTimerLocked();
    frameTimer_ = startFrameTimer(runtime_, queue_, frameIntervalLocked(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->tick();
    });
}

void VncCaptureStream::cancelTimerLocked() {
    if (frameTimer_) frameTimer_->cancel();
    frameTimer_.reset();
}

void VncCaptureStream::tick() {
    const uint64_t nowNs = runtime_.clock().monotonicNs();
    StreamConfiguration configuration;
    std::optional<CaptureStreamOutputs::Output> output;
    std::shared_ptr<Reader> reader;
    std::chrono::nanoseconds interval;
    bool changed = false;
    {
        std::lock_guard guard(mutex_);
        if (!lifecycle_.isRunning() || !outputs_.screen() || !reader_) return;
        configuration = configuration_;
        output = outputs_.screen();
        reader = reader_;
        interval = frameIntervalLocked();
        changed = std::exchange(changed_, false);
    }
    if (auto client = reader->client()) client->checkStall();
    const auto keepChange = [&] {
        std::lock_guard guard(mutex_);
        changed_ = changed_ || changed;
    };
    if (!CaptureStreamOutputs::wantsFrame(*output)) return keepChange();
    SampleBuffer sample{.presentationTime = MediaTime::fromNanoseconds(static_cast<int64_t>(nowNs)),
                        .duration = MediaTime::fromNanoseconds(interval.count()),
                        .frameInfo = FrameInfo{.status = static_cast<int64_t>(FrameStatus::complete)}};
    std::optional<FrameStatus> status;
    reader->withSnapshot(configuration.sourceRect, [&](const GrabbedImage& image, bool fresh) {
        if (!fresh && !changed && hasFrame_) {
            status = FrameStatus::idle;
            return;
        }
        auto buffer = takeFrameBuffer(pool_, configuration.pixelFormat, captureFrameDimension(configuration.width),
                                      captureFrameDimension(configuration.height), configuration.queueDepth);
        if (!buffer) return;  // the consumer holds every buffer: dropped
        hasFrame_ = scaler_.scale(image, *buffer, configuration.preservesAspectRatio, configuration.colorMatrix);
        if (!hasFrame_) {
            status = FrameStatus::blank;
            return;
        }
        auto attachments = captureAttachments(configuration);
        attachments.alphaIsPadding = configuration.pixelFormat == PixelFormat::bgra;
        buffer->setAttachments(attachments);
        sample.imageBuffer = std::move(buffer);
        status = FrameStatus::complete;
    });
    if (!status) {
        // Nothing yet, or no free buffer: the next tick converts afresh.
        changed = true;
        return keepChange();
    }
    sample.frameInfo->status = static_cast<int64_t>(*status);
    CaptureStreamOutputs::deliver(*output, shared_from_this(), std::move(sample), StreamOutputType::screen);
}

}  // namespace orvane
