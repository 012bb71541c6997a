#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/reachability/E2EERendezvousClient.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/SignalFuzzing.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/VirtualRuntime.h"

// A subscription's body as the signalling server sends it, through the line
// splitter of the HTTP client and the stream reader with its watchdog, on
// virtual time at the fixed wall clock. The input is one settings byte, then
// pieces:
//   settings bit 0: the secret is revoked after the first envelope
//   each piece: a control byte c, then (c & 0x7F) + 1 body bytes; with bit 7
//   set, 9 s pass before the piece arrives (enough of them trip the watchdog)
// After the last piece the body ends with status 200.
// What must hold: no line handed over is longer than the cap; `onReady` runs
// at most once and before any envelope; every envelope delivered was fresh;
// the completion runs exactly once and nothing runs after it.
namespace {

using namespace orvane;

class ScriptedHttp final : public HttpClient {
  public:
    struct Task final : HttpTask {
        void cancel() override {
            cancelled = true;
            if (std::exchange(ended, true)) return;
            queue->async([completion = completion] { completion(std::unexpected(HttpError{"cancelled"})); });
        }
        std::shared_ptr<SerialQueue> queue;
        Completion completion;
        LineHandler onLine;
        bool ended = false;      // no line or completion is queued after this
        bool cancelled = false;  // and none queued before is handed over
    };

    std::shared_ptr<HttpTask> send(HttpRequest, std::shared_ptr<SerialQueue> queue, Completion completion) override {
        queue->async([completion = std::move(completion)] { completion(HttpResponse{.status = 200}); });
        return std::make_shared<Task>();
    }
    std::shared_ptr<HttpTask> stream(HttpRequest, std::shared_ptr<SerialQueue> queue, LineHandler onLine,
                                     Completion completion) override {
        task = std::make_shared<Task>();
        task->queue = std::move(queue);
        task->onLine = std::move(onLine);
        task->completion = std::move(completion);
        return task;
    }

    void line(std::string text) {
        if (text.size() > maxLineBytes) __builtin_trap();
        if (task->ended) return;
        task->queue->async([task = task, text = std::move(text)] {
            if (!task->cancelled) task->onLine(text);
        });
    }
    void end() {
        if (std::exchange(task->ended, true)) return;
        task->queue->async([task = task] { task->completion(HttpResponse{.status = 200}); });
    }

    std::shared_ptr<Task> task;
};

struct Observed {
    int ready = 0;
    int envelopes = 0;
    int completions = 0;
    bool revoked = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(ByteView(data, size));
    const bool revokeAfterFirst = (input.byte() & 1) != 0;

    VirtualRuntime runtime({.startWallMs = fuzzing::signalWallMs});
    auto http = std::make_shared<ScriptedHttp>();
    auto client = E2EERendezvousClient::make(http, runtime, "http://127.0.0.1:8470", {});
    auto queue = runtime.makeQueue("fuzz");
    Observed seen;
    SignalStream::Handlers handlers{
        .onReady =
            [&] {
                if (seen.completions != 0 || seen.envelopes != 0) __builtin_trap();
                ++seen.ready;
            },
        .onEnvelope =
            [&](SignalEnvelope envelope) {
                if (seen.completions != 0 || seen.ready != 1 || seen.revoked) __builtin_trap();
                const int64_t ageMs = runtime.clock().wallMs() - envelope.timestampMs;
                if (ageMs > SignalStream::freshness.count() || ageMs < -SignalStream::freshness.count()) {
                    __builtin_trap();
                }
                ++seen.envelopes;
                seen.revoked = revokeAfterFirst;
            },
        .isStillCurrent = [&] { return !seen.revoked; },
        .completion = [&](std::expected<void, SignalError>) { ++seen.completions; },
    };
    auto stream =
        client->subscribe("HOST", std::string(fuzzing::signalSecret), std::nullopt, 0, queue, std::move(handlers));
    if (!stream || !http->task) __builtin_trap();

    HttpLineSplitter splitter;
    const auto hand = [&](std::string line) { http->line(std::move(line)); };
    while (!input.empty()) {
        const uint8_t control = input.byte();
        if ((control & 0x80) != 0) runtime.advance(std::chrono::seconds(9));
        const ByteView piece = input.bytes((control & 0x7F) + 1u);
        splitter.feed(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()), hand);
        runtime.runUntilIdle();
    }
    splitter.finish(hand);
    http->end();
    runtime.runUntilIdle();
    if (seen.ready > 1 || seen.completions != 1) __builtin_trap();
    return 0;
}
