// The pacer thread: one frame at a time, its datagrams in pairs on a
// schedule, retransmission batches ahead of the next pair.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "host/stream/MacLanVideoPacerEngine.h"

namespace orvane {

namespace {

// Neither the frame's cursor nor the shared due time may trail the real send
// time by more than this, so a stall is followed by at most 2 ms of burst.
constexpr uint64_t maxScheduleLagNs = 2'000'000;
// A frame's share of its period over which its pairs are spread.
constexpr double keyframeBudgetShare = 0.9;
constexpr double keyframeBudgetCapMs = 8;
constexpr double pFrameBudgetShare = 0.45;
constexpr double pFrameBudgetCapMs = 3.5;
// While the backlog exceeds a frame period the pacer sends 10% faster.
constexpr double compressedRateFactor = 0.9;
// Pairs due this close to the one being sent go out with it.
constexpr uint64_t slotNs = std::chrono::nanoseconds(ThreadSignal::finePrecision).count();

}  // namespace

bool MacLanVideoPacer::Engine::isStopped() const {
    std::lock_guard guard(mutex);
    return stopped;
}

uint64_t MacLanVideoPacer::Engine::wireBytes(std::span<const ByteView> datagrams) {
    uint64_t total = 0;
    for (ByteView datagram : datagrams) total += datagram.size() + ipAndUdpHeaderBytes;
    return total;
}

void MacLanVideoPacer::Engine::run() {
    std::unique_lock lock(mutex);
    threadID = std::this_thread::get_id();
    while (!stopped) {
        if (frameQueue.empty() && nackQueue.empty()) {
            // Producers wake the thread only while this is set; a wake that
            // comes between here and the wait is kept by the signal.
            idle = true;
            lock.unlock();
            const WaitResult woke = signal->wait();
            lock.lock();
            idle = false;
            // The runtime is going away: this pacer ends with it.
            if (woke == WaitResult::stopped) stopped = true;
            continue;
        }
        if (!nackQueue.empty()) {
            NackItem item = std::move(nackQueue.front());
            nackQueue.pop_front();
            totalSentWireBytes += wireBytes(item.batch.datagrams);
            lock.unlock();
            sendNackItem(item);
            lock.lock();
            continue;
        }
        FrameItem item = std::move(frameQueue.front());
        frameQueue.pop_front();
        queuedDurationMs = std::max(0.0, queuedDurationMs - item.estimatedDurationMs);
        double rateFactor = 1.0;
        if (queuedDurationMs > item.framePeriodMs) {
            windowCompressed = true;
            rateFactor = compressedRateFactor;
        } else if (queuedDurationMs < item.framePeriodMs / 2) {
            windowCompressed = false;
        } else if (windowCompressed) {
            rateFactor = compressedRateFactor;
        }
        isPacingKeyframe = item.isKeyframe;
        lock.unlock();
        const DatagramBatch batch = item.prepareForWire ? item.prepareForWire() : DatagramBatch{};
        if (!batch.empty()) {
            const uint64_t total = wireBytes(batch.datagrams);
            {
                std::lock_guard guard(mutex);
                totalSentWireBytes += total;
            }
            sendPaced(item, batch, std::max<uint64_t>(total, 1), rateFactor);
        }
        lock.lock();
        isPacingKeyframe = false;
    }
}

void MacLanVideoPacer::Engine::sendPaced(const FrameItem& item, const DatagramBatch& batch, uint64_t totalBytes,
                                         double rateFactor) {
    const Clock& clock = runtime.clock();
    const double periodMs = 1000.0 / std::max(item.fps, 30);
    const double budgetMs = item.isKeyframe ? std::min(periodMs * keyframeBudgetShare, keyframeBudgetCapMs)
                                            : std::min(periodMs * pFrameBudgetShare, pFrameBudgetCapMs);
    const double budgetNs = rateFactor * budgetMs * 1e6;
    const size_t count = batch.datagrams.size();
    uint64_t cursor = std::max(clock.monotonicNs(), nextDueNs_);
    // The due instants of the pairs that leave together in one slot.
    std::vector<uint64_t> slotDues;
    for (size_t first = 0; first < count;) {
        if (isStopped()) return;
        if (sendWaitingNack()) cursor = std::max(cursor, nextDueNs_);
        uint64_t due = std::max(cursor, nextDueNs_);
        if (!waitUntilDue(due)) return;
        const uint64_t sentAt = clock.monotonicNs();
        double rate = 0;
        PairObserver observer;
        {
            std::lock_guard guard(mutex);
            observer = pairObserver;
            rate = item.paceRateBps.value_or(rateLimitBps);
        }
        // This pair and every following one already due within the wait's
        // precision leave in one send: waking up for each would buy nothing.
        slotDues.clear();
        size_t end = first;
        do {
            const auto pair = std::span(batch.datagrams).subspan(end, std::min<size_t>(2, count - end));
            const uint64_t pairBytes = wireBytes(pair);
            slotDues.push_back(due);
            const double portionNs = count >= 3 ? static_cast<double>(pairBytes) / totalBytes * budgetNs : 0;
            const double wireNs = static_cast<double>(pairBytes) * 8 / rate * 1e9;
            const auto gapNs = static_cast<uint64_t>(std::max(portionNs, wireNs));
            if (sentAt > maxScheduleLagNs) {
                cursor = std::max(cursor, sentAt - maxScheduleLagNs);
                nextDueNs_ = std::max(nextDueNs_, sentAt - maxScheduleLagNs);
            }
            cursor += gapNs;
            nextDueNs_ += static_cast<uint64_t>(wireNs);
            end += pair.size();
            due = std::max(cursor, nextDueNs_);
        } while (end < count && due <= sentAt + slotNs);
        sendDatagrams(std::span(batch.datagrams).subspan(first, end - first), item.targetUDP, item.rawSend);
        if (observer) {
            for (size_t i = 0; i < slotDues.size(); ++i) {
                observer(slotDues[i], sentAt, std::min<size_t>(2, end - first - 2 * i));
            }
        }
        first = end;
    }
}

bool MacLanVideoPacer::Engine::sendWaitingNack() {
    NackItem item;
    {
        std::lock_guard guard(mutex);
        if (nackQueue.empty()) return false;
        item = std::move(nackQueue.front());
        nackQueue.pop_front();
        totalSentWireBytes += wireBytes(item.batch.datagrams);
    }
    sendNackItem(item);
    return true;
}

void MacLanVideoPacer::Engine::sendNackItem(const NackItem& item) {
    const Clock& clock = runtime.clock();
    const auto& datagrams = item.batch.datagrams;
    for (size_t first = 0; first < datagrams.size(); first += 2) {
        if (isStopped()) return;
        const auto pair = std::span(datagrams).subspan(first, std::min<size_t>(2, datagrams.size() - first));
        const uint64_t pairBytes = wireBytes(pair);
        if (!waitUntilDue(nextDueNs_)) return;
        const uint64_t sentAt = clock.monotonicNs();
        sendDatagrams(pair, item.targetUDP, item.rawSend);
        double rate = 0;
        {
            std::lock_guard guard(mutex);
            rate = rateLimitBps;
        }
        const auto wireNs = static_cast<uint64_t>(static_cast<double>(pairBytes) * 8 / rate * 1e9);
        if (sentAt > maxScheduleLagNs) nextDueNs_ = std::max(nextDueNs_, sentAt - maxScheduleLagNs);
        nextDueNs_ += wireNs;
    }
}

bool MacLanVideoPacer::Engine::waitUntilDue(uint64_t dueNs) {
    const MonotonicTime due{std::chrono::nanoseconds(static_cast<int64_t>(dueNs))};
    for (;;) {
        const WaitResult woke = signal->waitPreciselyUntil(due);
        if (woke == WaitResult::timedOut) return true;
        if (woke == WaitResult::stopped) {
            std::lock_guard guard(mutex);
            stopped = true;
            return false;
        }
        if (isStopped()) return false;
        // Woken by a producer: the stop flag was checked; keep waiting.
    }
}

void MacLanVideoPacer::Engine::sendDatagrams(std::span<const ByteView> datagrams,
                                             const std::shared_ptr<UdpFlow>& target, const RawSend& rawSend) const {
    // Send errors are not reported: a lost datagram is recovered by NACKs.
    if (rawSend) {
        for (ByteView datagram : datagrams) (void)rawSend(datagram);
    } else if (target) {
        (void)(datagrams.size() == 1 ? target->send(datagrams.front()) : target->sendBatch(datagrams));
    }
}

}  // namespace orvane
