#include "host/stream/MacLanVideoPacer.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

#include "host/stream/MacLanVideoPacerEngine.h"

namespace orvane {

namespace {

// A paced keyframe may hold the queue a while: so much backlog and so many
// frames are allowed behind it before P-frames go.
constexpr double keyframeBacklogFloorMs = 360;
constexpr int keyframeQueueFloor = 16;
// Rate samples closer together than this are too noisy to report.
constexpr uint64_t minSampleIntervalNs = 250'000'000;

}  // namespace

MacLanVideoPacer::Engine::Engine(Runtime& runtime, VideoPacerParams params)
    : params(std::move(params)), runtime(runtime), signal(runtime.makeSignal()) {
    rateLimitBps = this->params.initialRateLimitBps;
}

MacLanVideoPacer::Admission MacLanVideoPacer::Engine::enqueueFrameLocked(FrameItem&& item, MonotonicTime now) {
    Admission result;
    if (stopped) return result;
    if (item.isKeyframe) {
        dropDependentPFramesUntilIDR = false;
        if (!frameQueue.empty()) {
            frameQueue.clear();
            queuedDurationMs = 0;
        }
    } else if (dropDependentPFramesUntilIDR) {
        return result;
    }
    const int fps = std::max(item.fps, 30);
    double maxBacklogMs = std::max(params.minBacklogFloorMs, 1000.0 / fps * params.maxBacklogFactor);
    int queueLimit = params.maxQueuedFrames;
    if (isPacingKeyframe) {
        maxBacklogMs = std::max(maxBacklogMs, keyframeBacklogFloorMs);
        queueLimit = std::max(queueLimit, keyframeQueueFloor);
    }
    const std::chrono::milliseconds recoverySpacing{params.minBacklogFloorMs >= 100 ? 1500 : 450};
    const double est = item.estimatedDurationMs;
    while ((queuedDurationMs + est > maxBacklogMs && frameQueue.size() >= 2) ||
           (!frameQueue.empty() && frameQueue.size() >= static_cast<size_t>(queueLimit))) {
        const auto oldestP = std::find_if(frameQueue.begin(), frameQueue.end(),
                                          [](const FrameItem& queued) { return !queued.isKeyframe; });
        if (oldestP == frameQueue.end()) break;
        queuedDurationMs = std::max(0.0, queuedDurationMs - oldestP->estimatedDurationMs);
        frameQueue.erase(oldestP);
        ++totalDroppedFrames;
        dropDependentPFramesUntilIDR = true;
        if (!isPacingKeyframe && (!lastDropIdrRequestTime || now - *lastDropIdrRequestTime >= recoverySpacing)) {
            lastDropIdrRequestTime = now;
            result.recoveryKeyframeRequested = true;
        }
    }
    if (!item.isKeyframe && dropDependentPFramesUntilIDR) {
        ++totalDroppedFrames;
        return result;
    }
    queuedDurationMs += est;
    frameQueue.push_back(std::move(item));
    result.admitted = true;
    return result;
}

bool MacLanVideoPacer::Engine::takeIdleLocked() { return std::exchange(idle, false); }

bool MacLanVideoPacer::Engine::markStarted() {
    std::lock_guard guard(mutex);
    if (started || stopped) return false;
    started = true;
    return true;
}

void MacLanVideoPacer::Engine::enqueueNack(NackItem&& item) {
    bool wake = false;
    {
        std::lock_guard guard(mutex);
        if (stopped || nackQueue.size() >= static_cast<size_t>(maxQueuedNacks)) return;
        nackQueue.push_back(std::move(item));
        wake = takeIdleLocked();
    }
    if (wake) signal->notify();
}

void MacLanVideoPacer::Engine::reset() {
    std::lock_guard guard(mutex);
    frameQueue.clear();
    nackQueue.clear();
    queuedDurationMs = 0;
    windowCompressed = false;
    dropDependentPFramesUntilIDR = false;
    isPacingKeyframe = false;
    lastSampleSentWireBytes = totalSentWireBytes;
    lastSampleTimeNs = runtime.clock().monotonicNs();
}

void MacLanVideoPacer::Engine::stop() {
    {
        std::lock_guard guard(mutex);
        stopped = true;
        frameQueue.clear();
        nackQueue.clear();
        queuedDurationMs = 0;
        isPacingKeyframe = false;
    }
    signal->notify();
}

double MacLanVideoPacer::Engine::sampleSendRateKbps() {
    const uint64_t now = runtime.clock().monotonicNs();
    std::lock_guard guard(mutex);
    double kbps = -1;
    if (lastSampleTimeNs != 0 && now > lastSampleTimeNs && now - lastSampleTimeNs >= minSampleIntervalNs) {
        const double seconds = static_cast<double>(now - lastSampleTimeNs) / 1e9;
        const uint64_t sent =
            totalSentWireBytes >= lastSampleSentWireBytes ? totalSentWireBytes - lastSampleSentWireBytes : 0;
        kbps = static_cast<double>(sent) * 8 / (seconds * 1000);
    }
    lastSampleSentWireBytes = totalSentWireBytes;
    lastSampleTimeNs = now;
    return kbps;
}

// --- The handle.

MacLanVideoPacer::MacLanVideoPacer(Runtime& runtime, VideoPacerParams params)
    : runtime_(runtime), engine_(std::make_shared<Engine>(runtime, std::move(params))) {}

MacLanVideoPacer::~MacLanVideoPacer() {
    stop();
    std::lock_guard guard(threadMutex_);
    // Released on the pacer thread itself (its frame's closure held the last
    // reference to the session): the thread leaves on its own, so its handle
    // is joined later on the main queue.
    if (thread_) runtime_.mainQueue()->async([thread = std::shared_ptr<RuntimeThread>(std::move(thread_))] {});
}

void MacLanVideoPacer::startIfNeeded() {
    if (!engine_->markStarted()) return;
    std::lock_guard guard(threadMutex_);
    thread_ = runtime_.startThread(engine_->params.threadName, [engine = engine_] { engine->run(); });
}

MacLanVideoPacer::Admission MacLanVideoPacer::admitFrame(FrameItem item) {
    startIfNeeded();
    const MonotonicTime now = runtime_.clock().monotonicNow();
    Admission result;
    std::function<void()> requestIDR;
    bool wake = false;
    {
        std::lock_guard guard(engine_->mutex);
        result = engine_->enqueueFrameLocked(std::move(item), now);
        wake = result.admitted && engine_->takeIdleLocked();
        if (result.recoveryKeyframeRequested) requestIDR = engine_->onRequestRecoveryIDR;
    }
    // After the lock: the woken thread takes it first thing.
    if (wake) engine_->signal->notify();
    if (requestIDR) requestIDR();
    return result;
}

void MacLanVideoPacer::enqueueNack(DatagramBatch batch, std::shared_ptr<UdpFlow> targetUDP, RawSend rawSend) {
    if (batch.empty()) return;
    startIfNeeded();
    engine_->enqueueNack({.batch = std::move(batch), .targetUDP = std::move(targetUDP), .rawSend = std::move(rawSend)});
}

void MacLanVideoPacer::reset() { engine_->reset(); }

void MacLanVideoPacer::stop() {
    engine_->stop();
    if (std::this_thread::get_id() == std::invoke([&] {
            std::lock_guard guard(engine_->mutex);
            return engine_->threadID;
        })) {
        return;
    }
    std::lock_guard guard(threadMutex_);
    if (!thread_) return;
    thread_->join();
    thread_.reset();
}

double MacLanVideoPacer::sampleSendRateKbps() { return engine_->sampleSendRateKbps(); }

bool MacLanVideoPacer::dropsPFramesUntilKeyframe() const {
    std::lock_guard guard(engine_->mutex);
    return engine_->dropDependentPFramesUntilIDR;
}

double MacLanVideoPacer::rateLimitBps() const {
    std::lock_guard guard(engine_->mutex);
    return engine_->rateLimitBps;
}

void MacLanVideoPacer::setRateLimitBps(double bitsPerSecond) {
    std::lock_guard guard(engine_->mutex);
    engine_->rateLimitBps = bitsPerSecond;
}

void MacLanVideoPacer::setOnRequestRecoveryIDR(std::function<void()> handler) {
    std::lock_guard guard(engine_->mutex);
    engine_->onRequestRecoveryIDR = std::move(handler);
}

void MacLanVideoPacer::setPairObserver(PairObserver observer) {
    std::lock_guard guard(engine_->mutex);
    engine_->pairObserver = std::move(observer);
}

const VideoPacerParams& MacLanVideoPacer::params() const { return engine_->params; }

MacLanVideoPacer::DebugState MacLanVideoPacer::debugState() const {
    std::lock_guard guard(engine_->mutex);
    const Engine& e = *engine_;
    return {.queuedFrames = e.frameQueue.size(),
            .queuedNacks = e.nackQueue.size(),
            .queuedDurationMs = e.queuedDurationMs,
            .windowCompressed = e.windowCompressed,
            .dropDependentPFramesUntilIDR = e.dropDependentPFramesUntilIDR,
            .isPacingKeyframe = e.isPacingKeyframe,
            .started = e.started,
            .stopped = e.stopped,
            .totalSentWireBytes = e.totalSentWireBytes,
            .totalDroppedFrames = e.totalDroppedFrames,
            .rateLimitBps = e.rateLimitBps};
}

}  // namespace orvane
