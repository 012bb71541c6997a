#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/HttpClient.h"

namespace orvane::testing {

// An HttpClient that records every request and answers only when the test
// says so. Answers and lines go to the caller's queue like the real client's.
class RecordingHttpClient final : public HttpClient {
  public:
    struct Call final : HttpTask {
        HttpRequest request;
        bool streamed = false;
        std::shared_ptr<SerialQueue> queue;
        Completion completion;
        LineHandler onLine;
        bool finished = false;  // under the client's mutex
        bool cancelled = false;
        RecordingHttpClient* owner = nullptr;

        void cancel() override {
            if (owner) owner->finish(*this, std::unexpected(HttpError{"cancelled"}), true);
        }
    };

    ~RecordingHttpClient() override {
        for (auto& call : calls_) call->owner = nullptr;
    }

    std::shared_ptr<HttpTask> send(HttpRequest request, std::shared_ptr<SerialQueue> queue,
                                   Completion completion) override {
        return record(std::move(request), false, std::move(queue), std::move(completion), nullptr);
    }
    std::shared_ptr<HttpTask> stream(HttpRequest request, std::shared_ptr<SerialQueue> queue, LineHandler onLine,
                                     Completion completion) override {
        return record(std::move(request), true, std::move(queue), std::move(completion), std::move(onLine));
    }

    std::vector<std::shared_ptr<Call>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls whose URL contains `part`.
    std::vector<std::shared_ptr<Call>> callsTo(const std::string& part) const {
        std::vector<std::shared_ptr<Call>> found;
        for (auto& call : calls()) {
            if (call->request.url.find(part) != std::string::npos) found.push_back(call);
        }
        return found;
    }
    // The open calls, oldest first.
    std::vector<std::shared_ptr<Call>> openCalls() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<Call>> open;
        for (auto& call : calls_) {
            if (!call->finished) open.push_back(call);
        }
        return open;
    }

    void respond(Call& call, int status, std::string body = {}) {
        finish(call, HttpResponse{status, Bytes(body.begin(), body.end())}, false);
    }
    void fail(Call& call, std::string description) { finish(call, std::unexpected(HttpError{description}), false); }
    void pushLine(Call& call, std::string line) {
        std::lock_guard lock(mutex_);
        if (call.finished) return;
        call.queue->async([&call, line = std::move(line), keep = shared(call)] {
            if (!call.finished) call.onLine(line);
        });
    }

  private:
    std::shared_ptr<Call> shared(Call& call) const {
        for (auto& each : calls_) {
            if (each.get() == &call) return each;
        }
        return nullptr;
    }

    std::shared_ptr<HttpTask> record(HttpRequest request, bool streamed, std::shared_ptr<SerialQueue> queue,
                                     Completion completion, LineHandler onLine) {
        auto call = std::make_shared<Call>();
        call->request = std::move(request);
        call->streamed = streamed;
        call->queue = std::move(queue);
        call->completion = std::move(completion);
        call->onLine = std::move(onLine);
        call->owner = this;
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        return call;
    }

    void finish(Call& call, std::expected<HttpResponse, HttpError> result, bool cancelled) {
        std::lock_guard lock(mutex_);
        if (call.finished) return;
        call.finished = true;
        call.cancelled = cancelled;
        call.queue->async([completion = std::move(call.completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Call>> calls_;
};

}  // namespace orvane::testing
