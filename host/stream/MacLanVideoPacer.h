#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "platform/net/UdpFlow.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// Datagrams ready for the network and what keeps their bytes alive. The views
// point into sealed buffers that the retransmission ring also holds, so a
// frame and its resends share one copy of every datagram.
struct DatagramBatch {
    std::vector<ByteView> datagrams;
    std::vector<std::shared_ptr<const void>> owners;

    bool empty() const { return datagrams.empty(); }
};

// The constants that tell the LAN pacer from the WAN pacer.
struct VideoPacerParams {
    std::string threadName = "Orvane.MacLanVideoPacer";
    int maxQueuedFrames = 12;       // queue length that forces a drop
    double maxBacklogFactor = 2.5;  // backlog allowed, in frame periods
    double minBacklogFloorMs = 48;  // smallest backlog allowed
    double initialRateLimitBps = 150'000'000;

    static VideoPacerParams lan() { return {}; }
    static VideoPacerParams wan() {
        return {.threadName = "Orvane.MacWanVideoPacer",
                .maxQueuedFrames = 8,
                .maxBacklogFactor = 4.0,
                .minBacklogFloorMs = 180,
                .initialRateLimitBps = 15'000'000};
    }
};

// The paced sender of one path kind's video: a runtime thread that takes one
// frame at a time, has the send path turn it into sealed datagrams only when
// its turn comes (so frames dropped for backlog cost no sealing), and spreads
// the datagrams in pairs over a short budget instead of bursting them.
// Retransmission batches jump the queue, between pairs. The queue stays short
// by dropping whole P-frames, never a keyframe; after a drop every P-frame is
// refused until a keyframe, and a recovery keyframe is asked for, spaced.
//
// It decides when datagrams leave; what they are (fragmenting, sealing, the
// ring) is the send path's, through each frame's prepareForWire.
//
// Every member may be called from any thread; none with the session's state
// lock held. prepareForWire, the network sends and onRequestRecoveryIDR run
// without the pacer's lock.
class MacLanVideoPacer {
  public:
    // Sends one datagram of the single-UDP path.
    // Sends one datagram to a single-UDP peer; false when it could not be sent.
    using RawSend = std::function<bool(ByteView datagram)>;

    struct FrameItem {
        std::function<DatagramBatch()> prepareForWire;
        int64_t estimatedWireBytes = 0;
        bool isKeyframe = false;
        int fps = 30;  // at least 30
        double framePeriodMs = 1000.0 / 30;
        double estimatedDurationMs = 0;
        std::optional<double> paceRateBps{};  // the WAN pacer's frames carry their own rate
        std::shared_ptr<UdpFlow> targetUDP{};
        RawSend rawSend{};  // used instead of targetUDP when present
    };

    struct NackItem {
        DatagramBatch batch;
        std::shared_ptr<UdpFlow> targetUDP{};
        RawSend rawSend{};
    };

    // What admission did with a frame.
    struct Admission {
        bool admitted = false;
        bool recoveryKeyframeRequested = false;
        friend bool operator==(const Admission&, const Admission&) = default;
    };

    // The pacer's private state, for tests and the statistics line.
    struct DebugState {
        size_t queuedFrames = 0;
        size_t queuedNacks = 0;
        double queuedDurationMs = 0;
        bool windowCompressed = false;
        bool dropDependentPFramesUntilIDR = false;
        bool isPacingKeyframe = false;
        bool started = false;
        bool stopped = false;
        uint64_t totalSentWireBytes = 0;
        uint64_t totalDroppedFrames = 0;
        double rateLimitBps = 0;
    };

    // Told of every pair as it leaves: its due instant, the send instant
    // (monotonic ns) and how many datagrams it held. For measurements only.
    using PairObserver = std::function<void(uint64_t dueNs, uint64_t sentNs, size_t datagramCount)>;

    static constexpr int maxQueuedNacks = 32;
    static constexpr uint64_t ipAndUdpHeaderBytes = 28;

    MacLanVideoPacer(Runtime& runtime, VideoPacerParams params);
    // Stops the thread and joins it.
    ~MacLanVideoPacer();

    MacLanVideoPacer(const MacLanVideoPacer&) = delete;
    MacLanVideoPacer& operator=(const MacLanVideoPacer&) = delete;

    // Starts the thread unless it runs or the pacer was stopped.
    void startIfNeeded();

    // Admits or drops a frame (starting the thread first) and, after the lock
    // is released, asks onRequestRecoveryIDR for a keyframe when a drop
    // called for one.
    Admission admitFrame(FrameItem item);

    // A retransmission batch, sent ahead of the next pair. Ignored when empty
    // or stopped; the 33rd waiting batch is discarded.
    void enqueueNack(DatagramBatch batch, std::shared_ptr<UdpFlow> targetUDP, RawSend rawSend);

    // Empties both queues and clears the flags; the thread and the counters
    // stay. Before every capture start and at pause and stop.
    void reset();

    // For good: empties the queues, wakes the thread and joins it (unless
    // called on the pacer thread itself, which then leaves on its own).
    void stop();

    // Kilobits per second actually put on the wire since the previous call;
    // -1 on the first call and within 0.25 s of the previous one.
    double sampleSendRateKbps();

    bool dropsPFramesUntilKeyframe() const;
    double rateLimitBps() const;
    void setRateLimitBps(double bitsPerSecond);
    void setOnRequestRecoveryIDR(std::function<void()> handler);
    void setPairObserver(PairObserver observer);

    const VideoPacerParams& params() const;
    DebugState debugState() const;

  private:
    class Engine;
    Runtime& runtime_;
    const std::shared_ptr<Engine> engine_;
    std::mutex threadMutex_;  // guards thread_
    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
