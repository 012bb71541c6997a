// The host's video stream in one process on real threads: the simulated
// desktop's 1920 × 1080 main display captured at 60 fps (ScreenCaptureEngine
// on SimulatedScreenCapture), encoded as H.264 High at 20 Mbit/s
// (VideoEncoder), and sent by a LAN session's StreamSender through its LAN
// pacer and a real UDP flow (sendmmsg) to a loopback sink that never reads.
//
// After a second of warm-up it measures, for `--seconds=N` (10 by default),
// the CPU time per second of stream of every thread (their CPU clocks) and
// puts it under capture-render, encode and send. The pacer thread's time is
// split by its own send calls, which are timed on its CPU clock: the stretch
// before a frame's first pair is the fragmenting and sealing (prepareForWire),
// the stretch between two pairs of a frame is waiting for the second's due
// instant, the send calls are sending. Then, in the same run, a bare loop
// fragments the same frames, lays their parity, seals them with OpenSSL on one
// context and sends them in pairs with sendmmsg to the same sink (the target
// of at most 1.3 times that loop is held in the fair rounds below). A bare sendmmsg of the very datagrams the pacer
// sent is shown beside it, and the same bare loop once more on the pacer's own
// schedule (each frame laid when the pacer laid it, the same runs at the same
// instants), which pays the same wake-ups the pacer pays; and that loop once
// more with its runs sent through the flow's own sendBatch, which tells the
// flow's code from the load the pacer ran under (the encoder is idle by then).
//
// Those bare rows run after the encoder has stopped, so they are not fair to
// the pacer, which works while the encoder takes most of a core beside it:
// the same loop on the same schedule swings by half between runs. So the pass
// ends with `--rounds=R` fair rounds (9 by default), each of two halves of
// `--round-seconds=S` (2 by default), with the encoder running in both:
//  A. The pipeline sends. Its send work is everything the host does to send
//     a frame: the hand-off on the encoder's output thread (queueing the
//     frame and waking the pacer when it waits idle), the videotx queue, and
//     on the pacer thread the stretch before each frame's first pair (its
//     wake-up, prepareForWire: fragmenting, parity, sealing) and every send
//     call (UdpFlow::sendBatch). The pacer's waiting between pairs is not
//     work and is left out, as before.
//  B. Capture and encoder go on exactly as in A, but their frames are
//     dropped ahead of the sender, so the pacer is idle. A bare thread takes
//     the frames A encoded and replays A's schedule: it sleeps with an
//     absolute clock_nanosleep (the pacer's timer slack) to the instant each
//     frame's first pair left in A, is woken there once per frame as the
//     pacer is, fragments, lays parity and seals that frame with OpenSSL on
//     one context, then sleeps to each later run's instant and sends the very
//     runs the pacer sent (same sizes, same pairs) with sendmmsg. Its work is
//     timed like the pacer's: the stretch before a frame's first run (wake-up
//     included) and the sendmmsg calls; its waiting is left out.
// So both halves pay one wake per frame and one per run, on the same cores
// beside the same encoder load (its CPU is printed beside each half), over
// the same frames and datagrams. The bare side has no hand-off between
// threads, which is the pipeline's own work and stays counted. The ratio of
// each round is send(A) / bare(B); the figure held to 1.3x is their median,
// printed with the lowest and highest, so a loaded machine still gives one.
//
// The simulated desktop is flat colour and one moving square: its frames
// compress to a few hundred bytes, one datagram each. So a second pass lays
// moving grain over a quarter of each frame before the encoder reads it, as a
// playing video would, and the encoder fills its 20 Mbit/s; the grain's own
// cost is timed and left out. `--pass=desktop` or `--pass=grain` runs one.
//
// Other work shares the machine: note its load beside the figures.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/DesktopFrames.h"
#include "bench/support/PlainSocket.h"
#include "core/transport/DatagramCodec.h"
#include "core/transport/MediaFragmenter.h"
#include "core/wire/OrvaneWire.h"
#include "host/capture/ScreenCaptureEngine.h"
#include "host/capture/VideoEncoder.h"
#include "host/stream/StreamSender.h"
#include "host/stream/VideoSendPolicy.h"
#include "platform/desktop/SimulatedDesktop.h"
#include "platform/media/SimulatedScreenCapture.h"
#include "platform/media/VideoCompression.h"
#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "tests/host/session/support/SessionHarness.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr int64_t frameWidth = 1920, frameHeight = 1080, framesPerSecond = 60;
constexpr int64_t bitrateKbps = 20'000;
constexpr auto warmUp = 1s;

uint64_t cpuNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec);
}

uint64_t threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }

uint64_t threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return uint64_t(usage.ru_minflt);
}

// The CPU clock of another thread of this process, made from its thread ID
// the way pthread_getcpuclockid makes it.
clockid_t threadCpuClock(pid_t tid) { return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u); }

struct ThreadSample {
    std::string name;
    uint64_t cpuNs = 0;
    uint64_t minorFaults = 0;  // page faults served without I/O
};

// A thread's minor page faults so far, from its stat line.
uint64_t minorFaults(const std::filesystem::path& task) {
    std::string line;
    std::getline(std::ifstream(task / "stat"), line);
    const size_t afterName = line.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::istringstream fields(line.substr(afterName + 2));
    std::string field;
    // state ppid pgrp session tty_nr tpgid flags minflt
    for (int i = 0; i < 8 && fields >> field; ++i) {}
    return std::strtoull(field.c_str(), nullptr, 10);
}

// Every thread of the process: its name and CPU time so far.
std::map<pid_t, ThreadSample> sampleThreads() {
    std::map<pid_t, ThreadSample> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = std::stoi(entry.path().filename().string());
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        timespec now{};
        if (clock_gettime(threadCpuClock(tid), &now) != 0) continue;
        threads[tid] = {name, uint64_t(now.tv_sec) * 1'000'000'000 + uint64_t(now.tv_nsec), minorFaults(entry.path())};
    }
    return threads;
}

// The session's UDP flow with every send call timed on the calling thread's
// CPU clock. While recording, it also keeps each call's datagrams for the bare
// loop, copied before the clock is read (a copy of two datagrams is a small
// part of the reading itself, a system call).
class TimedFlow final : public UdpFlow {
  public:
    struct Call {
        uint64_t enterNs = 0;  // thread CPU before the send
        uint64_t sentNs = 0;   // after it
        uint64_t atNs = 0;     // the monotonic instant it began, for the bare loop's schedule
        size_t firstDatagram = 0;
        size_t count = 0;
    };

    TimedFlow(std::shared_ptr<UdpFlow> inner, size_t keptBytes, size_t maxCalls) : inner_(std::move(inner)) {
        kept_.resize(keptBytes, 0);  // touched now, so no page fault falls inside the run
        calls_.reserve(maxCalls);
        datagrams_.reserve(maxCalls * 2);
    }

    void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
    void setReceiveHandler(ReceiveHandler handler) override { inner_->setReceiveHandler(std::move(handler)); }
    void start(std::shared_ptr<SerialQueue> queue) override { inner_->start(std::move(queue)); }
    std::error_code send(ByteView datagram) override {
        return timed(std::span(&datagram, 1), [&] { return inner_->send(datagram); });
    }
    std::error_code sendBatch(std::span<const ByteView> datagrams) override {
        return timed(datagrams, [&] { return inner_->sendBatch(datagrams); });
    }
    void cancel() override { inner_->cancel(); }
    const NetEndpoint& remoteEndpoint() const override { return inner_->remoteEndpoint(); }

    void setRecording(bool on) { recording_.store(on); }
    UdpFlow& inner() { return *inner_; }
    pid_t senderTid() const { return senderTid_.load(); }
    bool overflowed() const { return overflowed_; }

    // The calls of the first measured stretch, once it is marked as ended;
    // all of them until then.
    std::span<const Call> calls() const { return std::span(calls_.data(), mainCalls_ ? *mainCalls_ : published()); }
    void endMainStretch() { mainCalls_ = published(); }
    // How many calls are kept so far, and a range of them: safe beside the
    // sending thread, which only appends into reserved room.
    size_t published() const { return published_.load(std::memory_order_acquire); }
    std::span<const Call> calls(size_t begin, size_t end) const {
        return std::span(calls_.data() + begin, end - begin);
    }
    ByteView datagram(size_t index) const {
        const auto [at, size] = datagrams_[index];
        return ByteView(kept_.data() + at, size);
    }

  private:
    template <class Send>
    std::error_code timed(std::span<const ByteView> datagrams, Send send) {
        if (!recording_.load(std::memory_order_relaxed)) return send();
        senderTid_.store(gettid(), std::memory_order_relaxed);
        Call call;
        keep(datagrams, call);
        call.atNs = cpuNs(CLOCK_MONOTONIC);
        call.enterNs = threadCpuNs();
        const std::error_code error = send();
        call.sentNs = threadCpuNs();
        if (calls_.size() < calls_.capacity()) {
            calls_.push_back(call);
            published_.store(calls_.size(), std::memory_order_release);
        } else {
            overflowed_ = true;
        }
        return error;
    }

    void keep(std::span<const ByteView> datagrams, Call& call) {
        call.firstDatagram = datagrams_.size();
        for (ByteView datagram : datagrams) {
            if (keptUsed_ + datagram.size() > kept_.size() || datagrams_.size() == datagrams_.capacity()) {
                overflowed_ = true;
                return;
            }
            std::memcpy(kept_.data() + keptUsed_, datagram.data(), datagram.size());
            datagrams_.emplace_back(keptUsed_, datagram.size());
            keptUsed_ += datagram.size();
            ++call.count;
        }
    }

    const std::shared_ptr<UdpFlow> inner_;
    std::atomic<bool> recording_{false};
    std::atomic<pid_t> senderTid_{0};
    // Written by the sending thread only.
    Bytes kept_;
    size_t keptUsed_ = 0;
    std::vector<std::pair<size_t, size_t>> datagrams_;  // offset and size in kept_
    std::vector<Call> calls_;
    std::atomic<size_t> published_{0};
    std::optional<size_t> mainCalls_;  // set by the bench's thread
    bool overflowed_ = false;
};

// What the encoder emitted while recording, and what handing its frames to the
// sender cost on the encoder's output thread.
struct EncodedTally {
    struct Counts {
        uint64_t frames = 0, keyframes = 0, bytes = 0, handOffCpuNs = 0, handOffFaults = 0, keepingCpuNs = 0;
    };
    Counts counts() const {
        return {frames.load(),       keyframes.load(),     bytes.load(),
                handOffCpuNs.load(), handOffFaults.load(), keepingCpuNs.load()};
    }
    size_t keptCount() {
        std::lock_guard guard(mutex);
        return kept.size();
    }
    std::vector<std::shared_ptr<const EncodedVideoFrame>> keptRange(size_t begin, size_t end) {
        std::lock_guard guard(mutex);
        return {kept.begin() + ptrdiff_t(begin), kept.begin() + ptrdiff_t(std::min(end, kept.size()))};
    }

    std::atomic<bool> recording{false};
    std::atomic<uint64_t> frames{0}, keyframes{0}, bytes{0}, handOffCpuNs{0}, handOffFaults{0};
    std::atomic<uint64_t> keepingCpuNs{0};  // the bench's copies of the frames, left out
    std::atomic<bool> sendingOff{false};    // frames are dropped before the sender, while the bare loop runs
    std::mutex mutex;
    std::vector<std::shared_ptr<const EncodedVideoFrame>> kept;  // for the replay of prepareVideoDatagrams
};

// The pacer thread's CPU split by its send calls; what remains of its time is
// waiting for due instants (and for frames).
struct PacerSplit {
    uint64_t prepareNs = 0;  // before each frame's first pair
    uint64_t sendNs = 0;     // inside the send calls
    uint64_t benchNs = 0;    // the bench's own clock readings, left out
    size_t frames = 0, pairs = 0, datagrams = 0, bytes = 0;
    std::vector<size_t> frameStarts;  // the calls that sent a frame's first datagram
};

// Each reading of the clock costs `clockReadNs`; about one falls inside every
// stretch between two readings, and goes to the bench's own share.
PacerSplit splitPacer(const TimedFlow& flow, std::span<const TimedFlow::Call> calls, const PairingCrypto& crypto,
                      uint64_t clockReadNs) {
    const auto less = [clockReadNs](uint64_t stretch) { return stretch - std::min(stretch, clockReadNs); };
    const DatagramCodec client(crypto, DatagramCodec::Side::client);
    Bytes scratch(OrvaneWire::maxUDPPayloadBytes);
    PacerSplit split;
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        split.sendNs += less(call.sentNs - call.enterNs);
        split.benchNs += (call.sentNs - call.enterNs) - less(call.sentNs - call.enterNs);
        ++split.pairs;
        split.datagrams += call.count;
        for (size_t k = 0; k < call.count; ++k) split.bytes += flow.datagram(call.firstDatagram + k).size();
        bool startsFrame = false;
        if (call.count > 0) {
            const auto opened = client.openInto(flow.datagram(call.firstDatagram), scratch);
            const auto fragment = opened ? VideoFragmentHeader::deserialize(opened->payload) : std::nullopt;
            startsFrame = fragment && fragment->fragIndex == 0;
        }
        split.frames += startsFrame ? 1 : 0;
        if (startsFrame) split.frameStarts.push_back(i);
        if (i == 0) continue;
        const uint64_t gap = call.enterNs - calls[i - 1].sentNs;
        if (startsFrame) split.prepareNs += less(gap);
        split.benchNs += gap - less(gap);
    }
    return split;
}

// What reading a thread CPU clock costs (a system call), so that the time
// between two readings can be told without it.
uint64_t clockReadNs() {
    constexpr int reads = 20'000;
    const uint64_t start = threadCpuNs();
    for (int i = 1; i < reads; ++i) (void)threadCpuNs();
    return (threadCpuNs() - start) / reads;
}

// The same datagrams in the same pairs through bare sendmmsg, from a
// dual-stack socket like the flow's listener to the sink's mapped address.
class BareSender {
  public:
    explicit BareSender(uint16_t sinkPort) {
        sink_.sin6_family = AF_INET6;
        sink_.sin6_port = htons(sinkPort);
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &sink_.sin6_addr);
    }

    // Back to back: the thread CPU of the fastest of three passes.
    uint64_t backToBackNs(const TimedFlow& flow) {
        uint64_t best = UINT64_MAX;
        for (int pass = 0; pass < 3; ++pass) {
            const uint64_t start = threadCpuNs();
            for (const auto& call : flow.calls()) send(flow, call);
            best = std::min(best, threadCpuNs() - start);
        }
        return best;
    }

    // Each pair after a short sleep, as the pacer sends it after waiting,
    // timed around the call as the flow's sends are.
    uint64_t afterSleepNs(const TimedFlow& flow, uint64_t clockReadNs) {
        uint64_t total = 0;
        for (const auto& call : flow.calls()) {
            std::this_thread::sleep_for(100us);
            const uint64_t start = threadCpuNs();
            send(flow, call);
            total += threadCpuNs() - start - std::min(clockReadNs, threadCpuNs() - start);
        }
        return total;
    }

  private:
    void send(const TimedFlow& flow, const TimedFlow::Call& call) {
        const size_t count = std::min<size_t>(call.count, messages_.size());
        for (size_t k = 0; k < count; ++k) {
            const ByteView datagram = flow.datagram(call.firstDatagram + k);
            pieces_[k] = {const_cast<uint8_t*>(datagram.data()), datagram.size()};
            messages_[k] = {};
            messages_[k].msg_hdr.msg_name = &sink_;
            messages_[k].msg_hdr.msg_namelen = sizeof sink_;
            messages_[k].msg_hdr.msg_iov = &pieces_[k];
            messages_[k].msg_hdr.msg_iovlen = 1;
        }
        if (count > 0) (void)::sendmmsg(socket_.fd, messages_.data(), unsigned(count), 0);
    }

    PlainSocket socket_{AF_INET6};
    sockaddr_in6 sink_{};
    std::array<iovec, 2> pieces_{};
    std::array<mmsghdr, 2> messages_{};
};

// The whole send path done bare, back to back: each kept frame cut into
// 1,154-byte shards behind a 28-byte header, XOR parity stripes as the
// fragmenter lays them, every datagram sealed in place with ChaCha20-Poly1305
// on one OpenSSL context keyed once (only the nonce changes), and sent in
// pairs with sendmmsg. What the host's send work is measured against.
class BareFrameSender {
  public:
    BareFrameSender(const PairingCrypto& crypto, uint16_t sinkPort) : ctx_(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free) {
        EVP_CipherInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, crypto.sessionKey().data(), nullptr, 1);
        sink_.sin6_family = AF_INET6;
        sink_.sin6_port = htons(sinkPort);
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &sink_.sin6_addr);
    }

    // The thread CPU of the fastest of three passes over `frames`.
    uint64_t backToBackNs(const std::vector<std::shared_ptr<const EncodedVideoFrame>>& frames, double fecRatio) {
        uint64_t best = UINT64_MAX;
        for (int pass = 0; pass < 3; ++pass) {
            const uint64_t start = threadCpuNs();
            for (const auto& frame : frames) send(*frame, fecRatio);
            best = std::min(best, threadCpuNs() - start);
        }
        return best;
    }

    // Paced as the host paces: a 100 us sleep before each frame and each
    // pair, only the work timed (less one clock reading per stretch).
    uint64_t pacedNs(const std::vector<std::shared_ptr<const EncodedVideoFrame>>& frames, double fecRatio,
                     uint64_t clockReadNs) {
        pauseNs_ = clockReadNs;
        paced_ = true;
        for (const auto& frame : frames) send(*frame, fecRatio);
        paced_ = false;
        return pacedTotalNs_;
    }

    // The bare loop on the host's own schedule: each frame is cut, laid and
    // sealed when the pacer sent its first datagram (the loop sleeps until
    // then), and its datagrams leave in the very runs the pacer sent, each at
    // the instant the pacer sent it, after an absolute clock_nanosleep with
    // the pacer's timer slack. Timed as the pacer thread is, by its send
    // calls: the stretch before a frame's first run is its fragmenting and
    // sealing (waking up included), the stretches between runs are waiting.
    struct Scheduled {
        uint64_t prepareNs = 0, sendNs = 0, waitNs = 0;
        size_t lateRuns = 0;  // runs sent more than 100 us after the pacer's instant
    };
    // With `via`, the runs go out through that flow's sendBatch instead of
    // bare sendmmsg: the flow's code on the very same schedule. `frameStarts`
    // index `calls`; the schedule starts `leadNs` from now.
    Scheduled scheduled(const std::vector<std::shared_ptr<const EncodedVideoFrame>>& frames, double fecRatio,
                        std::span<const TimedFlow::Call> calls, const std::vector<size_t>& frameStarts,
                        uint64_t clockReadNs, UdpFlow* via = nullptr, uint64_t leadNs = 2'000'000) {
        const auto less = [clockReadNs](uint64_t stretch) { return stretch - std::min(stretch, clockReadNs); };
        (void)::prctl(PR_SET_TIMERSLACK, 5'000UL, 0, 0, 0);
        Scheduled result;
        if (calls.empty()) return result;
        // The schedule starts `leadNs` from now, at the recorded run's pace.
        const uint64_t shift = cpuNs(CLOCK_MONOTONIC) + leadNs - calls.front().atNs;
        const auto sleepUntil = [](uint64_t instantNs) {
            const timespec at{.tv_sec = time_t(instantNs / 1'000'000'000), .tv_nsec = long(instantNs % 1'000'000'000)};
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
        };
        uint64_t lastSentNs = threadCpuNs();
        for (size_t f = 0; f < frameStarts.size() && f < frames.size(); ++f) {
            const size_t endCall = f + 1 < frameStarts.size() ? frameStarts[f + 1] : calls.size();
            sleepUntil(calls[frameStarts[f]].atNs + shift);
            const size_t total = lay(*frames[f], fecRatio);
            size_t first = 0;
            for (size_t c = frameStarts[f]; c < endCall && first < total; ++c) {
                if (c > frameStarts[f]) sleepUntil(calls[c].atNs + shift);
                // The last run takes whatever the pacer's runs left over.
                const size_t count = c + 1 == endCall ? total - first : std::min(calls[c].count, total - first);
                const uint64_t enterNs = threadCpuNs();
                if (cpuNs(CLOCK_MONOTONIC) > calls[c].atNs + shift + 100'000) ++result.lateRuns;
                (c == frameStarts[f] ? result.prepareNs : result.waitNs) += less(enterNs - lastSentNs);
                for (size_t at = first; at < first + count; at += messages_.size())
                    sendRun(at, std::min(messages_.size(), first + count - at), via);
                lastSentNs = threadCpuNs();
                result.sendNs += less(lastSentNs - enterNs);
                first += count;
            }
        }
        return result;
    }

  private:
    static constexpr size_t headerBytes = 28, shardBytes = 1154, tagBytes = 16;

    void pause() {
        if (!paced_) return;
        const uint64_t worked = threadCpuNs() - pacedStartNs_;
        if (pacedStartNs_ != 0) pacedTotalNs_ += worked - std::min(worked, pauseNs_);
        std::this_thread::sleep_for(100us);
        pacedStartNs_ = threadCpuNs();
    }

    void send(const EncodedVideoFrame& frame, double fecRatio) {
        pause();
        const size_t total = lay(frame, fecRatio);
        for (size_t first = 0; first < total; first += 2) {
            if (first > 0) pause();
            sendRun(first, std::min<size_t>(2, total - first));
        }
        if (paced_) {
            const uint64_t worked = threadCpuNs() - pacedStartNs_;
            pacedTotalNs_ += worked - std::min(worked, pauseNs_);
            pacedStartNs_ = 0;
        }
    }

    // Cuts, lays the parity of and seals one frame into datagrams_; returns
    // how many datagrams it made.
    size_t lay(const EncodedVideoFrame& frame, double fecRatio) {
        const ByteView bytes(frame.annexBData);
        const size_t dataCount = (bytes.size() + shardBytes - 1) / shardBytes;
        const size_t parityCount =
            size_t(MediaFragmenter::parityFragmentCount(int(dataCount), fecRatio, frame.isKeyframe));
        if (datagrams_.size() < dataCount + parityCount) datagrams_.resize(dataCount + parityCount);
        for (size_t i = 0; i < dataCount; ++i) {
            const ByteView shard = bytes.subspan(i * shardBytes, std::min(shardBytes, bytes.size() - i * shardBytes));
            Bytes& datagram = datagrams_[i];
            datagram.resize(headerBytes + shard.size() + tagBytes);
            std::memset(datagram.data(), 0, headerBytes);
            std::memcpy(datagram.data() + headerBytes, shard.data(), shard.size());
            seal(datagram, shard.size());
        }
        for (size_t j = 0; j < parityCount; ++j) {
            Bytes& datagram = datagrams_[dataCount + j];
            datagram.assign(headerBytes + 2 + shardBytes + tagBytes, 0);
            for (size_t i = j; i < dataCount; i += parityCount) {
                const ByteView shard =
                    bytes.subspan(i * shardBytes, std::min(shardBytes, bytes.size() - i * shardBytes));
                uint8_t* parity = datagram.data() + headerBytes + 2;
                for (size_t k = 0; k < shard.size(); ++k) parity[k] ^= shard[k];
            }
            seal(datagram, 2 + shardBytes);
        }
        return dataCount + parityCount;
    }

    // Datagrams [first, first + count) in one sendmmsg, or in one sendBatch
    // of `via`.
    void sendRun(size_t first, size_t count, UdpFlow* via = nullptr) {
        count = std::min(count, messages_.size());
        if (via != nullptr) {
            for (size_t k = 0; k < count; ++k) views_[k] = datagrams_[first + k];
            if (count > 0) (void)(count == 1 ? via->send(views_[0]) : via->sendBatch(std::span(views_.data(), count)));
            return;
        }
        for (size_t k = 0; k < count; ++k) {
            pieces_[k] = {datagrams_[first + k].data(), datagrams_[first + k].size()};
            messages_[k] = {};
            messages_[k].msg_hdr.msg_name = &sink_;
            messages_[k].msg_hdr.msg_namelen = sizeof sink_;
            messages_[k].msg_hdr.msg_iov = &pieces_[k];
            messages_[k].msg_hdr.msg_iovlen = 1;
        }
        if (count > 0) (void)::sendmmsg(socket_.fd, messages_.data(), unsigned(count), 0);
    }

    void seal(Bytes& datagram, size_t plaintextBytes) {
        uint8_t nonce[12] = {0x4F, 0x56, 1, 1, 1, 0, 0, 0};
        uint8_t aad[7] = {1, 1, 1};
        ++sequence_;
        std::memcpy(nonce + 8, &sequence_, 4);
        std::memcpy(aad + 3, &sequence_, 4);
        int length = 0;
        uint8_t* text = datagram.data() + headerBytes;
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, -1);
        EVP_CipherUpdate(ctx_.get(), nullptr, &length, aad, sizeof aad);
        EVP_EncryptUpdate(ctx_.get(), text, &length, text, int(plaintextBytes));
        EVP_EncryptFinal_ex(ctx_.get(), text + length, &length);
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, int(tagBytes), text + plaintextBytes);
    }

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
    PlainSocket socket_{AF_INET6};
    sockaddr_in6 sink_{};
    std::vector<Bytes> datagrams_;
    uint32_t sequence_ = 0;
    bool paced_ = false;
    uint64_t pauseNs_ = 0, pacedStartNs_ = 0, pacedTotalNs_ = 0;
    std::array<iovec, 64> pieces_{};
    std::array<mmsghdr, 64> messages_{};
    std::array<ByteView, 64> views_{};
};

enum class Stage { capture, encode, send, other };

// Where a thread's time goes, by the queue or thread it runs; the encoder's
// own workers are the threads that appeared while it was configured.
Stage stageOf(const std::string& name, pid_t tid, pid_t pacerTid, const std::set<pid_t>& encoderWorkers) {
    if (tid == pacerTid || name == "videotx") return Stage::send;
    if (name == "stream" || name == "video") return Stage::capture;
    if (name == "encoder" || name == "compression" || encoderWorkers.contains(tid)) return Stage::encode;
    return Stage::other;
}

// Moving grain over a quarter of a frame's luma, from a block of noise read
// at a new offset every frame: incompressible enough that the encoder spends
// its whole budget on it.
class Grain {
  public:
    static constexpr int width = 960, height = 540;
    static constexpr int slack = 4096;

    Grain() : noise_(size_t(width) * height + slack) {
        std::mt19937 random(7);
        for (uint8_t& sample : noise_) sample = uint8_t(random() % 200 + 28);
    }

    void lay(PixelBuffer& frame) {
        const PixelBuffer::Plane& luma = frame.plane(0);
        const int top = (luma.height - height) / 2, left = (luma.width - width) / 2;
        if (top < 0 || left < 0) return;
        offset_ = (offset_ + 1237) % slack;
        for (int row = 0; row < height; ++row) {
            std::memcpy(luma.data + size_t(top + row) * luma.bytesPerRow + size_t(left),
                        noise_.data() + offset_ + size_t(row) * width, width);
        }
    }

  private:
    std::vector<uint8_t> noise_;
    size_t offset_ = 0;
};

std::set<pid_t> threadIDs() {
    std::set<pid_t> ids;
    for (const auto& [tid, sample] : sampleThreads()) ids.insert(tid);
    return ids;
}

// One fair round: the pipeline's send work in a stretch, and the bare loop on
// that stretch's frames and schedule while the encoder runs beside it.
struct FairRound {
    double seconds = 0, bareSeconds = 0;
    uint64_t handOffNs = 0, videotxNs = 0, prepareNs = 0, sendNs = 0;
    uint64_t encodeNs = 0, bareEncodeNs = 0;  // the encoder beside each side
    size_t frames = 0, datagrams = 0;
    BareFrameSender::Scheduled bare;
    uint64_t pipelineNs() const { return handOffNs + videotxNs + prepareNs + sendNs; }
    uint64_t bareNs() const { return bare.prepareNs + bare.sendNs; }
    double ratio() const { return double(pipelineNs()) / double(std::max<uint64_t>(1, bareNs())); }
};

int runPass(double seconds, bool withGrain, int rounds, double roundSeconds) {
    ThreadRuntime runtime;
    NetIo io(runtime);
    // The client's end: never read, so the kernel drops what does not fit,
    // which costs the sender nothing.
    const PlainSocket sink(AF_INET);
    if (sink.fd < 0 || sink.port() == 0) {
        std::perror("loopback sink");
        return 1;
    }
    // The session's UDP flow, as the media listener hands it out when the
    // client's first datagram arrives.
    auto netQueue = runtime.makeQueue("bench.net");
    auto listener = io.makeUdpListener({.port = 0});
    if (!listener) {
        std::fprintf(stderr, "no UDP listener\n");
        return 1;
    }
    std::promise<std::shared_ptr<UdpFlow>> flowPromise;
    (*listener)->setNewFlowHandler([&](std::shared_ptr<UdpFlow> flow) {
        flow->setReceiveHandler([](ByteView) {});
        flow->start(netQueue);
        flowPromise.set_value(std::move(flow));
    });
    (*listener)->start(netQueue);
    const uint8_t hello = 1;
    const sockaddr_in listenerAddress = PlainSocket::to((*listener)->boundPort());
    ::sendto(sink.fd, &hello, 1, 0, reinterpret_cast<const sockaddr*>(&listenerAddress), sizeof listenerAddress);
    auto flowFuture = flowPromise.get_future();
    if (flowFuture.wait_for(5s) != std::future_status::ready) {
        std::fprintf(stderr, "the loopback flow did not come\n");
        return 1;
    }
    const uint64_t clockNs = clockReadNs();
    const double recordedSeconds = seconds + rounds * (roundSeconds + 0.5);
    const auto maxCalls = size_t(recordedSeconds * framesPerSecond * 400) + 10'000;
    auto flow = std::make_shared<TimedFlow>(flowFuture.get(), size_t(recordedSeconds * 8e6) + (32 << 20), maxCalls);

    auto desktop = SimulatedDesktop::make(runtime, bench::defaultSceneWithMainDisplay(frameWidth, frameHeight, 60));
    auto capture = std::make_shared<SimulatedScreenCapture>(runtime, desktop.model);
    auto engine = ScreenCaptureEngine::create({runtime, capture, desktop.windowServer});
    auto encoder = VideoEncoder::create(
        {runtime, std::make_shared<CompressionSessionFactory>(std::make_shared<VideoCompression>(runtime))});

    const StreamConfig config = StreamConfig::make({.mode = CaptureMode::physicalDisplay,
                                                    .width = frameWidth,
                                                    .height = frameHeight,
                                                    .scaleFactor = 1,
                                                    .fps = framesPerSecond,
                                                    .codec = VideoCodecType::h264High,
                                                    .audioCodec = AudioCodecType::none,
                                                    .targetBitrateKbps = bitrateKbps,
                                                    .maxBitrateKbps = bitrateKbps,
                                                    .displayID = desktop.model->mainDisplayID()});
    const PairingCrypto crypto = testing::testCrypto();
    testing::SessionHarness harness(&runtime);
    auto [session, peer] = harness.makeTcpSession();
    session->core().withState([&](SessionState& s) {
        s.isAuthenticated = true;
        s.sessionCrypto = crypto;
        s.activePath = NetworkPathKind::lan;
        s.udpConnection = flow;
    });
    harness.stream->streamState().withState([&](StreamStateView& s) {
        s.isStreaming = true;
        s.streaming.activeConfig = config;
    });
    auto sender =
        StreamSender::make(session->core().senderPorts(),
                           {.reencodeLastFrameAsKeyframe = [encoder] { encoder->reencodeLastFrameAsKeyframe(); },
                            .forceKeyframe = [encoder] { encoder->forceKeyframe(); }});

    EncodedTally tally;
    tally.kept.reserve(size_t((seconds + rounds * roundSeconds) * framesPerSecond * 2) + 16);
    std::promise<void> firstFrame;
    std::atomic<bool> sawFirstFrame{false};
    encoder->setOnEncodedFrame([&](EncodedVideoFrame frame) {
        if (!sawFirstFrame.exchange(true)) firstFrame.set_value();
        if (tally.sendingOff.load(std::memory_order_relaxed)) return;
        if (!tally.recording.load(std::memory_order_relaxed)) return sender->handleEncodedVideoFrame(std::move(frame));
        // Kept for the back-to-back pass; the copy is the bench's, not the
        // hand-off's, which moves the frame on.
        const uint64_t keepingStart = threadCpuNs();
        auto copy = std::make_shared<const EncodedVideoFrame>(frame);
        {
            std::lock_guard guard(tally.mutex);
            tally.kept.push_back(copy);
        }
        tally.keepingCpuNs += threadCpuNs() - keepingStart;
        const uint64_t faultsBefore = threadMinorFaults();
        const uint64_t start = threadCpuNs();
        sender->handleEncodedVideoFrame(std::move(frame));
        tally.handOffCpuNs += threadCpuNs() - start;
        tally.handOffFaults += threadMinorFaults() - faultsBefore;
        tally.frames += 1;
        tally.keyframes += copy->isKeyframe ? 1 : 0;
        tally.bytes += copy->annexBData.size();
    });
    Grain grain;
    std::atomic<uint64_t> grainCpuNs{0};
    engine->setOnVideoFrame([&](const SampleBuffer&, const std::shared_ptr<PixelBuffer>& pixels, uint32_t timestampUs) {
        if (withGrain) {
            const uint64_t start = threadCpuNs();
            grain.lay(*pixels);
            if (tally.recording.load(std::memory_order_relaxed)) grainCpuNs += threadCpuNs() - start;
        }
        encoder->encode(pixels, timestampUs);
    });
    // The encoder is configured for the display's size up front; the capture
    // only checks that it got that size.
    const std::set<pid_t> threadsBeforeEncoder = threadIDs();
    if (!encoder->configure({.width = frameWidth,
                             .height = frameHeight,
                             .framesPerSecond = config.fps,
                             .codec = config.codec,
                             .targetBitrateKbps = config.targetBitrateKbps,
                             .maxBitrateKbps = config.maxBitrateKbps})) {
        std::fprintf(stderr, "the encoder did not configure\n");
        return 1;
    }
    std::set<pid_t> encoderWorkers;
    for (pid_t tid : threadIDs()) {
        if (!threadsBeforeEncoder.contains(tid)) encoderWorkers.insert(tid);
    }
    std::promise<ScreenCaptureEngine::Result> started;
    engine->start({.config = config,
                   .onBeforeStart = [&](const CaptureTargetBounds& bounds) -> std::expected<void, CaptureHookError> {
                       if (bounds.pixelWidth == frameWidth && bounds.pixelHeight == frameHeight) return {};
                       return std::unexpected(CaptureHookError{
                           fmt::format("the capture is {}x{}", bounds.pixelWidth, bounds.pixelHeight)});
                   }},
                  [&](ScreenCaptureEngine::Result result) { started.set_value(std::move(result)); });
    auto startedFuture = started.get_future();
    if (startedFuture.wait_for(10s) != std::future_status::ready || !startedFuture.get()) {
        std::fprintf(stderr, "the capture did not start\n");
        return 1;
    }
    if (firstFrame.get_future().wait_for(10s) != std::future_status::ready) {
        std::fprintf(stderr, "no encoded frame\n");
        return 1;
    }
    std::this_thread::sleep_for(warmUp);

    const auto before = sampleThreads();
    const auto wallStart = std::chrono::steady_clock::now();
    tally.recording = true;
    flow->setRecording(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = sampleThreads();
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    flow->endMainStretch();
    const EncodedTally::Counts counted = tally.counts();
    const uint64_t grainNs = grainCpuNs.load();
    const uint64_t droppedByEncoder = uint64_t(encoder->droppedFrames());
    const auto pacerState = sender->lanVideoPacer().debugState();
    const std::vector<std::shared_ptr<const EncodedVideoFrame>> mainFrames = tally.keptRange(0, counted.frames);
    const pid_t pacerTid = flow->senderTid();
    const auto abr = sender->abrController();
    const double lanFec = VideoSendPolicy::fecRatio({.isLocalHighBandwidth = true,
                                                     .hasReceivedLanLinkMetrics = false,
                                                     .lanPFrameFecRatio = abr->currentLanPFrameFecRatio(),
                                                     .fecRatio = abr->currentFecRatio(),
                                                     .isKeyframe = false});
    // The encoder's CPU between two samples, less the sender's hand-off and
    // the bench's copies on its output thread; and the videotx queue's.
    const auto encodeAndVideotx = [&](const std::map<pid_t, ThreadSample>& from,
                                      const std::map<pid_t, ThreadSample>& to, uint64_t outputThreadOtherNs) {
        uint64_t encodeNs = 0, videotxNs = 0;
        for (const auto& [tid, sample] : to) {
            const auto earlier = from.find(tid);
            const uint64_t used = sample.cpuNs - (earlier == from.end() ? 0 : earlier->second.cpuNs);
            const Stage stage = stageOf(sample.name, tid, pacerTid, encoderWorkers);
            if (stage == Stage::encode) encodeNs += used;
            if (tid != pacerTid && sample.name == "videotx") videotxNs += used;
        }
        return std::pair(encodeNs - std::min(encodeNs, outputThreadOtherNs), videotxNs);
    };

    // The fair rounds: the pipeline sends for a stretch (A), then the encoder
    // goes on as before with its frames dropped ahead of the sender while a
    // bare loop replays A's frames on A's schedule beside it (B).
    std::vector<FairRound> fair;
    BareFrameSender fairBare(crypto, sink.port());
    for (int round = 0; round < rounds; ++round) {
        FairRound result;
        tally.sendingOff = false;
        std::this_thread::sleep_for(300ms);  // the pacer takes frames again
        const auto aBefore = sampleThreads();
        const size_t callsBegin = flow->published(), framesBegin = tally.keptCount();
        const EncodedTally::Counts aCounts = tally.counts();
        const auto aStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(roundSeconds));
        const size_t callsEnd = flow->published(), framesEnd = tally.keptCount();
        const EncodedTally::Counts aCountsEnd = tally.counts();
        const auto aAfter = sampleThreads();
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
        tally.sendingOff = true;

        const auto calls = flow->calls(callsBegin, callsEnd);
        const PacerSplit split = splitPacer(*flow, calls, crypto, clockNs);
        result.handOffNs = aCountsEnd.handOffCpuNs - aCounts.handOffCpuNs;
        std::tie(result.encodeNs, result.videotxNs) =
            encodeAndVideotx(aBefore, aAfter, result.handOffNs + (aCountsEnd.keepingCpuNs - aCounts.keepingCpuNs));
        result.prepareNs = split.prepareNs;
        result.sendNs = split.sendNs;
        result.frames = split.frames;
        result.datagrams = split.datagrams;

        const auto frames = tally.keptRange(framesBegin, framesEnd);
        const auto bBefore = sampleThreads();
        const auto bStart = std::chrono::steady_clock::now();
        // 20 ms ahead, so the pacer's last frame of A has left before B begins.
        std::thread bareThread([&] {
            result.bare = fairBare.scheduled(frames, lanFec, calls, split.frameStarts, clockNs, nullptr, 20'000'000);
        });
        bareThread.join();
        const auto bAfter = sampleThreads();
        result.bareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bStart).count();
        result.bareEncodeNs = encodeAndVideotx(bBefore, bAfter, 0).first;
        fair.push_back(result);
    }
    tally.recording = false;
    flow->setRecording(false);

    std::promise<void> stopped;
    engine->stop([&] { stopped.set_value(); });
    (void)stopped.get_future().wait_for(5s);
    engine->setOnVideoFrame(nullptr);
    encoder->invalidate();
    encoder->setOnEncodedFrame(nullptr);
    sender->stopPacers();  // joins the pacer: its calls are final now
    // The same frames through prepareVideoDatagrams back to back, with the
    // fragment parity the session gave them.
    uint64_t prepareBackToBackNs = 0;
    for (const auto& frame : mainFrames) {
        const double fec = VideoSendPolicy::fecRatio({.isLocalHighBandwidth = true,
                                                      .hasReceivedLanLinkMetrics = false,
                                                      .lanPFrameFecRatio = abr->currentLanPFrameFecRatio(),
                                                      .fecRatio = abr->currentFecRatio(),
                                                      .isKeyframe = frame->isKeyframe});
        const uint64_t start = threadCpuNs();
        const DatagramBatch batch =
            sender->prepareVideoDatagrams(*frame, fec, abr->currentBitrateKbps(), false, crypto);
        const uint64_t used = threadCpuNs() - start;
        prepareBackToBackNs += used - std::min(used, clockNs);
        if (batch.empty()) std::fprintf(stderr, "a replayed frame gave no datagrams\n");
    }
    // The flow's own sendBatch on the same pairs, back to back, to tell its
    // code from the pacing around it (before the session's close cancels it).
    uint64_t flowBackToBackNs = UINT64_MAX;
    for (int pass = 0; pass < 3; ++pass) {
        const uint64_t start = threadCpuNs();
        for (const auto& call : flow->calls()) {
            std::array<ByteView, 2> pair;
            const size_t count = std::min<size_t>(call.count, pair.size());
            for (size_t k = 0; k < count; ++k) pair[k] = flow->datagram(call.firstDatagram + k);
            (void)(count == 1 ? flow->inner().send(pair[0]) : flow->inner().sendBatch(std::span(pair.data(), count)));
        }
        flowBackToBackNs = std::min(flowBackToBackNs, threadCpuNs() - start);
    }
    // The bare loop's own fragmenting and sealing on the pacer's schedule, its
    // runs sent through the flow: what the flow's sendBatch costs on that
    // schedule once the encoder is idle, beside the bare sendmmsg below.
    const PacerSplit pacer = splitPacer(*flow, flow->calls(), crypto, clockNs);
    const auto flowScheduled =
        BareFrameSender(crypto, sink.port())
            .scheduled(mainFrames, lanFec, flow->calls(), pacer.frameStarts, clockNs, &flow->inner());
    session->close("bench", VirtualWorkspaceClosePolicy::tearDownImmediately, false);
    flow->cancel();
    (*listener)->cancel();

    BareSender bare(sink.port());
    const uint64_t bareNs = bare.backToBackNs(*flow);
    const uint64_t bareAfterSleepNs = bare.afterSleepNs(*flow, clockNs);
    BareFrameSender bareFrames(crypto, sink.port());
    const uint64_t bareFramesNs = bareFrames.backToBackNs(mainFrames, lanFec);
    const uint64_t bareFramesPacedNs = bareFrames.pacedNs(mainFrames, lanFec, clockNs);
    const auto bareScheduled = bareFrames.scheduled(mainFrames, lanFec, flow->calls(), pacer.frameStarts, clockNs);
    const uint64_t bareScheduledNs = bareScheduled.prepareNs + bareScheduled.sendNs;

    // Each stage's threads, and the time spent per second of stream.
    std::map<Stage, uint64_t> stageNs, stageFaults;
    std::map<std::string, uint64_t> threadNs;
    uint64_t pacerThreadNs = 0;
    for (const auto& [tid, sample] : after) {
        const auto earlier = before.find(tid);
        const uint64_t used = sample.cpuNs - (earlier == before.end() ? 0 : earlier->second.cpuNs);
        stageFaults[stageOf(sample.name, tid, pacerTid, encoderWorkers)] +=
            sample.minorFaults - (earlier == before.end() ? 0 : earlier->second.minorFaults);
        if (tid == pacerTid) pacerThreadNs = used;
        stageNs[stageOf(sample.name, tid, pacerTid, encoderWorkers)] += used;
        threadNs[tid == pacerTid                ? std::string("pacer")
                 : encoderWorkers.contains(tid) ? std::string("encoder workers")
                                                : sample.name] += used;
    }
    const auto perSecond = [&](uint64_t ns) { return double(ns) / 1e6 / wallSeconds; };
    const uint64_t handOffNs = counted.handOffCpuNs;
    // The hand-off runs on the encoder's output thread but is the sender's work.
    const uint64_t encodeNs =
        stageNs[Stage::encode] - std::min(stageNs[Stage::encode], handOffNs + counted.keepingCpuNs);
    const uint64_t captureNs = stageNs[Stage::capture] - std::min(stageNs[Stage::capture], grainNs);
    const uint64_t waitNs = pacerThreadNs - std::min(pacerThreadNs, pacer.prepareNs + pacer.sendNs + pacer.benchNs);
    const uint64_t videotxNs = threadNs["videotx"];
    const uint64_t sendNs = handOffNs + videotxNs + pacer.prepareNs + pacer.sendNs;

    std::printf("host_stream_cpu, %s: %lldx%lld %lld fps h264High %lld Mbit/s, %.1f s measured after %lld s warm-up\n",
                withGrain ? "desktop with moving grain" : "simulated desktop", (long long)frameWidth,
                (long long)frameHeight, (long long)framesPerSecond, (long long)(bitrateKbps / 1000), wallSeconds,
                (long long)warmUp.count());
    std::printf("  %llu frames encoded (%llu keyframes, %.1f kB a frame, %llu dropped by the encoder), %zu sent;\n",
                (unsigned long long)counted.frames, (unsigned long long)counted.keyframes,
                double(counted.bytes) / 1000 / double(std::max<uint64_t>(1, counted.frames)),
                (unsigned long long)droppedByEncoder, pacer.frames);
    std::printf("  %zu datagrams in %zu send calls, %.2f MB/s; pacer dropped %llu frames\n", pacer.datagrams,
                pacer.pairs, double(pacer.bytes) / 1e6 / wallSeconds,
                (unsigned long long)pacerState.totalDroppedFrames);
    std::printf("  (a thread CPU clock reading costs %llu ns here; the bench's readings and copies are left out)\n",
                (unsigned long long)clockNs);
    if (flow->overflowed()) std::printf("  (the kept datagrams overflowed: the bare loop sent fewer)\n");
    std::printf("\n  %-44s %10s\n", "CPU per second of stream", "ms/s");
    const auto row = [](const char* what, double ms, const std::string& note = {}) {
        std::printf("  %-44s %10.2f  %s\n", what, ms, note.c_str());
    };
    row("capture-render", perSecond(captureNs),
        fmt::format("(render {:.2f}, delivery {:.2f})", perSecond(threadNs["stream"]),
                    perSecond(threadNs["video"] - std::min(threadNs["video"], grainNs))));
    if (withGrain) row("  grain laid by the bench (left out)", perSecond(grainNs));
    row("encode", perSecond(encodeNs));
    row("send (fragment+seal+send)", perSecond(sendNs));
    row("  hand-off to the pacer", perSecond(handOffNs + videotxNs));
    row("  fragment+seal (prepareForWire)", perSecond(pacer.prepareNs));
    row("    the same frames, back to back", perSecond(prepareBackToBackNs));
    row("  UdpFlow::sendBatch", perSecond(pacer.sendNs));
    row("pacer waiting (sleeping and yielding)", perSecond(waitNs));
    row("bare sendmmsg, same datagrams and pairs", perSecond(bareNs));
    row("  the same, each pair after a 100 us sleep", perSecond(bareAfterSleepNs));
    row("  the flow's sendBatch on them, back to back", perSecond(flowBackToBackNs));
    row("bare fragment+parity+seal+sendmmsg", perSecond(bareFramesNs));
    row("  the same, each frame and pair after a 100 us sleep", perSecond(bareFramesPacedNs));
    row("  the same on the pacer's schedule (same instants, same runs)", perSecond(bareScheduledNs),
        fmt::format("(fragment+seal {:.2f}, sendmmsg {:.2f}, waiting {:.2f}; {} runs late)",
                    perSecond(bareScheduled.prepareNs), perSecond(bareScheduled.sendNs),
                    perSecond(bareScheduled.waitNs), bareScheduled.lateRuns));
    row("  the same, its runs through the flow's sendBatch", perSecond(flowScheduled.prepareNs + flowScheduled.sendNs),
        fmt::format("(fragment+seal {:.2f}, sendBatch {:.2f}, waiting {:.2f}; {} runs late)",
                    perSecond(flowScheduled.prepareNs), perSecond(flowScheduled.sendNs),
                    perSecond(flowScheduled.waitNs), flowScheduled.lateRuns));
    row("other threads", perSecond(stageNs[Stage::other]));
    std::printf("\n  send / bare fragment+parity+seal+sendmmsg  %.2fx  (back to back, encoder idle)\n",
                double(sendNs) / double(std::max<uint64_t>(1, bareFramesNs)));
    std::printf("  send / the same bare loop paced by sleeps  %.2fx\n",
                double(sendNs) / double(std::max<uint64_t>(1, bareFramesPacedNs)));
    std::printf("  send / the same bare loop on the pacer's schedule  %.2fx\n",
                double(sendNs) / double(std::max<uint64_t>(1, bareScheduledNs)));
    std::printf("  send / bare sendmmsg        %.2fx\n", double(sendNs) / double(std::max<uint64_t>(1, bareNs)));
    std::printf("  sendBatch / bare sendmmsg   %.2fx back to back, %.2fx after a sleep\n",
                double(pacer.sendNs) / double(std::max<uint64_t>(1, bareNs)),
                double(pacer.sendNs) / double(std::max<uint64_t>(1, bareAfterSleepNs)));
    const uint64_t handOffFaults = counted.handOffFaults;
    std::printf("\n  minor page faults per second: capture %.0f, encode %.0f, send %.0f (hand-off %.0f), other %.0f\n",
                double(stageFaults[Stage::capture]) / wallSeconds,
                double(stageFaults[Stage::encode] - std::min(stageFaults[Stage::encode], handOffFaults)) / wallSeconds,
                double(stageFaults[Stage::send] + handOffFaults) / wallSeconds, double(handOffFaults) / wallSeconds,
                double(stageFaults[Stage::other]) / wallSeconds);
    if (!fair.empty()) {
        std::printf(
            "\n  fair rounds (ms/s of stream): the pipeline sends for %.1f s, then the bare loop on the pacer's\n"
            "  schedule replays those frames while the encoder goes on beside it with its frames unsent\n",
            roundSeconds);
        std::printf("  %5s %8s %28s %8s %28s %15s %7s\n", "round", "send", "(hand-off, prepare, sendBatch)", "bare",
                    "(fragment+seal, sendmmsg)", "encode beside", "ratio");
        std::vector<double> ratios;
        uint64_t pooledSend = 0, pooledBare = 0;
        for (size_t r = 0; r < fair.size(); ++r) {
            const FairRound& f = fair[r];
            const auto ms = [&](uint64_t ns) { return double(ns) / 1e6 / f.seconds; };
            std::printf(
                "  %5zu %8.2f %28s %8.2f %28s %15s %6.2fx  (%zu frames, %zu datagrams, %zu bare runs late)\n", r + 1,
                ms(f.pipelineNs()),
                fmt::format("({:.2f}, {:.2f}, {:.2f})", ms(f.handOffNs + f.videotxNs), ms(f.prepareNs), ms(f.sendNs))
                    .c_str(),
                ms(f.bareNs()), fmt::format("({:.2f}, {:.2f})", ms(f.bare.prepareNs), ms(f.bare.sendNs)).c_str(),
                fmt::format("{:.0f} / {:.0f}", ms(f.encodeNs), double(f.bareEncodeNs) / 1e6 / f.bareSeconds).c_str(),
                f.ratio(), f.frames, f.datagrams, f.bare.lateRuns);
            ratios.push_back(f.ratio());
            pooledSend += f.pipelineNs();
            pooledBare += f.bareNs();
        }
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf(
            "  send / the bare loop beside the same encoder (fair)  %.2fx median of %zu rounds, %.2f..%.2f"
            "  (target <= 1.3x); all rounds pooled %.2fx\n",
            median, n, ratios.front(), ratios.back(), double(pooledSend) / double(std::max<uint64_t>(1, pooledBare)));
    }
    std::printf("\n  threads (ms/s):");
    for (const auto& [name, ns] : threadNs) {
        if (perSecond(ns) >= 0.05) std::printf(" %s %.2f;", name.c_str(), perSecond(ns));
    }
    std::printf("\n\n");
    return 0;
}

}  // namespace
}  // namespace orvane

// --seconds=N sets the measured stretch of each pass, --pass=desktop or
// --pass=grain runs one pass; other arguments (the benchmark runner passes
// its own to every program) are ignored.
int main(int argc, char** argv) {
    double seconds = 10, roundSeconds = 2;
    int rounds = 9;
    bool desktop = true, grain = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--seconds=")) seconds = std::atof(argv[i] + 10);
        if (argument.starts_with("--rounds=")) rounds = std::atoi(argv[i] + 9);
        if (argument.starts_with("--round-seconds=")) roundSeconds = std::atof(argv[i] + 16);
        if (argument == "--pass=desktop") grain = false;
        if (argument == "--pass=grain") desktop = false;
    }
    if (!(seconds > 0 && seconds <= 60) || !(rounds >= 0 && rounds <= 50) ||
        !(roundSeconds > 0 && roundSeconds <= 30) || (!desktop && !grain)) {
        std::fprintf(
            stderr,
            "usage: bench_host_stream_cpu [--seconds=N] [--pass=desktop|grain] [--rounds=R] [--round-seconds=S]"
            "  (0 < N <= 60, 0 <= R <= 50, 0 < S <= 30)\n");
        return 2;
    }
    if (desktop && orvane::runPass(seconds, false, rounds, roundSeconds) != 0) return 1;
    if (grain && orvane::runPass(seconds, true, rounds, roundSeconds) != 0) return 1;
    return 0;
}
