#pragma once

// A session's queues and job runners with no session behind them, all on
// the test's runtime: the semantic queue is an ordinary one and there is no
// display reconfiguration queue (no component under test waits on either).
// Stream and workspace jobs run on the engines the test hands in; they, and
// background jobs, run only while the fake exists.

#include <memory>

#include "host/session/QueuesRole.h"
#include "host/session/SessionServices.h"

namespace orvane::testing {

class FakeQueues final : public QueuesRole, public std::enable_shared_from_this<FakeQueues> {
  public:
    static std::shared_ptr<FakeQueues> make(Runtime& runtime, SessionEngines& engines) {
        return std::make_shared<FakeQueues>(runtime, engines);
    }
    FakeQueues(Runtime& runtime, SessionEngines& engines)
        : runtime_(runtime),
          engines_(engines),
          queues_{.control = runtime.makeQueue("control"),
                  .media = runtime.makeQueue("media"),
                  .videoSend = runtime.makeQueue("videotx"),
                  .displayReconfig = nullptr,
                  .semantic = runtime.makeQueue("semantic"),
                  .files = runtime.makeQueue("files"),
                  .main = runtime.mainQueue()},
          streamExecutor_(std::make_shared<SerialAsyncExecutor>(runtime, "stream", [](const std::string&) {})),
          background_(std::make_shared<SerialAsyncExecutor>(runtime, "background", [](const std::string&) {})) {}

    Runtime& runtime() override { return runtime_; }
    const SessionQueues& queues() const override { return queues_; }
    void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) override {
        streamExecutor_->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
            if (auto self = weak.lock()) job(*self->engines_.stream, context);
        });
    }
    void enqueueWorkspaceJob(std::function<void(WorkspaceController&, JobContext&)> job) override {
        streamExecutor_->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
            if (auto self = weak.lock()) job(*self->engines_.workspace, context);
        });
    }
    void enqueueOnStreamExecutor(std::function<void(JobContext&)> job) override {
        streamExecutor_->enqueue(std::move(job));
    }
    void enqueueBackgroundJob(std::function<void(JobContext&)> job) override {
        background_->enqueue([weak = weak_from_this(), job = std::move(job)](JobContext& context) {
            if (auto self = weak.lock()) job(context);
        });
    }

  private:
    Runtime& runtime_;
    SessionEngines& engines_;
    const SessionQueues queues_;
    const std::shared_ptr<SerialAsyncExecutor> streamExecutor_;
    const std::shared_ptr<SerialAsyncExecutor> background_;
};

}  // namespace orvane::testing
