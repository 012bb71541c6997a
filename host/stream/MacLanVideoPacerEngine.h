#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "host/stream/MacLanVideoPacer.h"

namespace orvane {

// The state the pacer thread shares with its producers, held by the thread
// strongly so that it outlives a pacer handle released on that very thread.
// `mutex` guards every field below it; `signal` wakes the thread.
class MacLanVideoPacer::Engine {
  public:
    Engine(Runtime& runtime, VideoPacerParams params);

    // --- Producers.
    Admission enqueueFrameLocked(FrameItem&& item, MonotonicTime now);
    // Whether new work must wake the thread, which then counts as woken:
    // only when it waits with nothing to do. Busy or sleeping to a pair's
    // due instant, it looks at the queues before the next pair anyway, and a
    // wake-up would cost the producer a system call and the thread an early
    // return to its wait.
    bool takeIdleLocked();
    bool markStarted();
    void enqueueNack(NackItem&& item);
    void reset();
    void stop();
    double sampleSendRateKbps();

    // --- The thread.
    void run();

    const VideoPacerParams params;
    Runtime& runtime;
    const std::shared_ptr<ThreadSignal> signal;

    mutable std::mutex mutex;
    std::deque<FrameItem> frameQueue;
    std::deque<NackItem> nackQueue;
    double queuedDurationMs = 0;
    bool windowCompressed = false;
    bool dropDependentPFramesUntilIDR = false;
    bool isPacingKeyframe = false;
    bool stopped = false;
    bool started = false;
    bool idle = false;                                      // the thread waits for work with no due instant
    std::optional<MonotonicTime> lastDropIdrRequestTime{};  // none yet
    uint64_t totalSentWireBytes = 0;
    uint64_t lastSampleSentWireBytes = 0;
    uint64_t lastSampleTimeNs = 0;
    std::function<void()> onRequestRecoveryIDR;
    PairObserver pairObserver;
    double rateLimitBps = 0;
    uint64_t totalDroppedFrames = 0;
    std::thread::id threadID{};

  private:
    // The thread's own schedule: the instant the next pair is due.
    uint64_t nextDueNs_ = 0;

    bool isStopped() const;
    void sendPaced(const FrameItem& item, const DatagramBatch& batch, uint64_t totalBytes, double rateFactor);
    void sendNackItem(const NackItem& item);
    // Takes a waiting retransmission batch and sends it; false when none.
    bool sendWaitingNack();
    // Waits until `dueNs`; false once stopped.
    bool waitUntilDue(uint64_t dueNs);
    void sendDatagrams(std::span<const ByteView> datagrams, const std::shared_ptr<UdpFlow>& target,
                       const RawSend& rawSend) const;
    static uint64_t wireBytes(std::span<const ByteView> datagrams);
};

}  // namespace orvane
