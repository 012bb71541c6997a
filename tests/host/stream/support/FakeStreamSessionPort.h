#pragma once

// A session as the streaming side sees it, with no session behind it: its
// lifecycle under its own lock, published to its cells after every change
// as the session publishes its own; every message, close, log line and
// snapshot recorded; its queues made on the test's runtime. It holds the
// stream's record for the controller under test, so that a test step sets
// both sides at once.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Check.h"
#include "core/security/PairingCrypto.h"
#include "host/stream/MediaLink.h"
#include "host/stream/StreamController.h"
#include "host/stream/StreamServices.h"
#include "host/stream/StreamSessionPort.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/stream/support/FakeStreamSide.h"

namespace orvane::testing {

class FakeStreamSessionPort final : public StreamSessionPort,
                                    public std::enable_shared_from_this<FakeStreamSessionPort> {
  public:
    struct LogEntry {
        std::chrono::nanoseconds at;
        std::string line;
    };

    static std::shared_ptr<FakeStreamSessionPort> make(Runtime& runtime, StreamServices services = {}) {
        return std::make_shared<FakeStreamSessionPort>(runtime, std::move(services));
    }
    FakeStreamSessionPort(Runtime& runtime, StreamServices services)
        : runtime_(runtime),
          services_(std::move(services)),
          executor_(
              std::make_shared<SerialAsyncExecutor>(runtime, "stream", [this](const std::string& line) { log(line); })),
          displayReconfig_(runtime.makeBlockingQueue("displayreconfig", QualityOfService::userInteractive)),
          // Blocking, as the session's: the accessibility bridge waits there.
          semantic_(runtime.makeBlockingQueue("semantic", QualityOfService::utility)),
          videoSend_(runtime.makeQueue("videotx", QualityOfService::userInteractive)),
          media_(runtime.makeQueue("media", QualityOfService::userInteractive)) {}

    // The session's facts and the stream's record, as one test step sees
    // them; the facts are published after each step.
    using Session = FakeStreamSide;
    template <class F>
    decltype(auto) withSession(F&& function) {
        return cells_.with(std::forward<F>(function));
    }
    // The stream's record, which a stream controller under test is made
    // with.
    const std::shared_ptr<StreamState>& record() const { return cells_.record; }

    // What inputInjector() hands out; none unless the test sets one.
    std::shared_ptr<InputInjectorInterface> injector;
    // The stream's engine figures, read for each snapshot as the session
    // reads them; set, the snapshot's size also comes from the state as the
    // session's does. Unset: the figures and size of setSnapshot.
    std::function<StreamEngineFigures()> engineFigures;

    // The figures the snapshot carries; its flags and path come from the
    // session's state, as the session's own snapshot takes them.
    void setSnapshot(HostSessionSnapshot snapshot) {
        std::lock_guard guard(mutex_);
        snapshot_ = std::move(snapshot);
    }

    std::vector<ControlMessage> sentMessages() const { return locked(sent_); }
    // When each message was sent (the runtime's monotonic clock), in order.
    std::vector<std::chrono::nanoseconds> sentTimes() const { return locked(sentAt_); }
    // How often the streaming side called a member that takes the session's
    // state lock (a snapshot, a close).
    uint64_t stateLockAcquisitions() const { return stateLockAcquisitions_.load(); }
    std::vector<std::string> closeReasons() const { return locked(closes_); }
    std::vector<HostSessionSnapshot> publishedSnapshots() const { return locked(published_); }
    std::vector<LogEntry> logEntries() const { return locked(logs_); }
    // Whole seconds since `start` at which a line beginning with `prefix` was logged.
    std::vector<int64_t> secondsOf(std::string_view prefix, std::chrono::nanoseconds start) const {
        std::vector<int64_t> seconds;
        for (const auto& entry : logEntries()) {
            if (entry.line.starts_with(prefix)) {
                seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(entry.at - start).count());
            }
        }
        return seconds;
    }
    bool logged(std::string_view text) const {
        for (const auto& entry : logEntries()) {
            if (entry.line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // StreamSessionPort.
    std::weak_ptr<StreamSessionPort> weakSession() override { return weak_from_this(); }
    bool isLive() const override { return cells_.lifecycle->isLive(); }
    std::shared_ptr<const SessionLifecycleCell> lifecycle() const override { return cells_.lifecycle; }
    std::shared_ptr<MediaLinkCell> mediaLink() const override { return cells_.link; }
    const std::string& sessionID() const override { return sessionID_; }
    Runtime& runtime() const override { return runtime_; }
    void log(const std::string& line) const override {
        std::lock_guard guard(mutex_);
        logs_.push_back({std::chrono::nanoseconds(runtime_.clock().monotonicNs()), line});
    }
    void sendControl(const ControlMessage& message) override {
        std::lock_guard guard(mutex_);
        sent_.push_back(message);
        sentAt_.emplace_back(runtime_.clock().monotonicNs());
    }
    void closeKeepingWorkspace(std::string reason) override {
        ++stateLockAcquisitions_;
        cells_.updateFacts([](FakeLifecycleFacts& facts) { facts.isClosed = true; });
        std::lock_guard guard(mutex_);
        closes_.push_back(std::move(reason));
    }
    HostSessionSnapshot makeSnapshot() const override {
        ++stateLockAcquisitions_;
        HostSessionSnapshot snapshot;
        {
            std::lock_guard guard(mutex_);
            snapshot = snapshot_;
        }
        // The stream's part as the session asks the stream for it.
        cells_.with([&](const Session& session) {
            snapshot.isAuthenticated = session.isAuthenticated;
            snapshot.isStreaming = session.isStreaming;
            snapshot.activePath = session.activePath;
            if (!engineFigures) return;
            const auto& streaming = session.streaming;
            const auto& config = streaming.activeConfig;
            snapshot.activeWidth = streaming.activePixelWidth < 1 ? config.width : streaming.activePixelWidth;
            snapshot.activeHeight = streaming.activePixelHeight < 1 ? config.height : streaming.activePixelHeight;
            snapshot.activeMode = config.mode;
        });
        if (!engineFigures) return snapshot;
        // Outside the state lock, as the session asks its stream.
        const StreamEngineFigures figures = engineFigures();
        snapshot.captureFPS = figures.captureFPS;
        snapshot.encodeMs = figures.encodeMs;
        snapshot.bitrateKbps = figures.bitrateKbps;
        snapshot.activeCodec = figures.activeCodec;
        snapshot.audioCodec = figures.audioCodec;
        return snapshot;
    }
    void publishSnapshot(const HostSessionSnapshot& snapshot) override {
        ++stateLockAcquisitions_;
        if (cells_.facts().isClosed) return;
        std::lock_guard guard(mutex_);
        published_.push_back(snapshot);
    }
    void publishSnapshot() override { publishSnapshot(makeSnapshot()); }
    // At once: the fake's control queue is the caller's.
    void onControlQueue(std::function<void()> work) override { work(); }
    void scheduleGraceTeardown(std::optional<uint64_t> generation) override {
        log(fmt::format("grace({})", generation ? std::to_string(*generation) : "none"));
    }
    void cancelGraceTeardown() override { log("grace.cancel"); }
    InputInjectorInterface& inputInjector() override {
        ORVANE_CHECK(injector) << "a test that reaches the input injector sets one";
        return *injector;
    }
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeat() const override {
        return services_.isolatedSeatManager;
    }
    // The services a stream controller under test is made with.
    const StreamServices& services() const { return services_; }
    StreamSenderPorts senderPorts() override {
        const std::weak_ptr<FakeStreamSessionPort> weak = weak_from_this();
        return {.runtime = runtime_,
                .videoSendQueue = videoSend_,
                .mediaQueue = media_,
                .link = cells_.link,
                .log =
                    [weak](const std::string& line) {
                        if (auto self = weak.lock()) self->log(line);
                    },
                .close =
                    [weak](const char* reason) {
                        if (auto self = weak.lock()) self->closeKeepingWorkspace(reason);
                    },
                .session = weak};
    }
    SerialAsyncExecutor& streamExecutor() override { return *executor_; }
    BlockingQueue& displayReconfigQueue() override { return *displayReconfig_; }
    const std::shared_ptr<SerialQueue>& semanticQueue() override { return semantic_; }

  private:
    template <class T>
    T locked(const T& value) const {
        std::lock_guard guard(mutex_);
        return value;
    }
    Runtime& runtime_;
    const StreamServices services_;
    const std::string sessionID_ = "session-under-test";
    std::shared_ptr<SerialAsyncExecutor> executor_;
    std::shared_ptr<BlockingQueue> displayReconfig_;
    std::shared_ptr<SerialQueue> semantic_;
    std::shared_ptr<SerialQueue> videoSend_;
    std::shared_ptr<SerialQueue> media_;

    mutable std::atomic<uint64_t> stateLockAcquisitions_{0};
    mutable std::mutex mutex_;
    mutable FakeSessionCells cells_;
    HostSessionSnapshot snapshot_{};
    mutable std::vector<LogEntry> logs_;
    std::vector<ControlMessage> sent_;
    std::vector<std::chrono::nanoseconds> sentAt_;
    std::vector<std::string> closes_;
    std::vector<HostSessionSnapshot> published_;
};

}  // namespace orvane::testing
