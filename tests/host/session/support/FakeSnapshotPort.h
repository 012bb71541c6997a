#pragma once

// The snapshots' session, with no session behind it: its state record under
// the fake's own lock, a recording stream controller, and every message and
// log line recorded; its stream executor runs on the test's runtime.

#include <memory>
#include <string>
#include <vector>

#include "host/session/SessionSnapshots.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/session/support/FakeSessionState.h"
#include "tests/host/session/support/SessionEngineFakes.h"

namespace orvane::testing {

class FakeSnapshotPort final : public WithFakeSessionState<SnapshotPort> {
  public:
    FakeSnapshotPort(Runtime& runtime, EventLog& log)
        : streamController(std::make_shared<RecordingStreamController>(log, lifecycleCell, linkCell)),
          executor_(std::make_shared<SerialAsyncExecutor>(runtime, "stream", [](const std::string&) {})) {}

    void log(const std::string& line) const override { lines_.add(line); }
    void sendControl(const ControlMessage& message) override { sent_.add(message); }
    StreamController& stream() override { return *streamController; }
    void enqueueStreamJob(std::function<void(StreamController&, JobContext&)> job) override {
        executor_->enqueue(
            [stream = streamController, job = std::move(job)](JobContext& context) { job(*stream, context); });
    }

    std::vector<std::string> logLines() const { return lines_.all(); }
    std::vector<ControlMessage> sent() const { return sent_.all(); }

    const std::shared_ptr<RecordingStreamController> streamController;

  private:
    const std::shared_ptr<SerialAsyncExecutor> executor_;
    Recorded<std::string> lines_;
    Recorded<ControlMessage> sent_;
};

}  // namespace orvane::testing
