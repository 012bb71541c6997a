#pragma once

// The request handlers' session, with no session behind it: live until the
// test says otherwise, every message it sends and every log line recorded,
// the engine fakes and a scripted window catalog, an isolated seat the test
// may take away, and its queues made on the test's runtime.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/session/RequestPort.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/session/support/SessionEngineFakes.h"

namespace orvane::testing {

class FakeRequestPort final : public RequestPort, public std::enable_shared_from_this<FakeRequestPort> {
  public:
    static std::shared_ptr<FakeRequestPort> make(Runtime& runtime, EventLog& log) {
        return std::make_shared<FakeRequestPort>(runtime, log);
    }
    FakeRequestPort(Runtime& runtime, EventLog& log)
        : injector(std::make_shared<FakeInputInjector>(log)),
          clipboardSync(std::make_shared<FakeClipboardSync>(log)),
          bridge(std::make_shared<FakeSemanticBridge>(log)),
          files(std::make_shared<FakeFileService>(log)),
          apps(makeFakeAppCatalog(log)),
          workspace_(std::make_shared<RecordingWorkspaceController>(log)),
          queues_{.control = runtime.makeQueue("control"),
                  .semantic = runtime.makeQueue("semantic"),
                  .files = runtime.makeQueue("files"),
                  .main = runtime.mainQueue()} {}

    std::weak_ptr<RequestPort> weakSession() override { return weak_from_this(); }
    bool isLive() const override { return live; }
    ControlSendResult sendControl(const ControlMessage& message) override {
        std::lock_guard guard(mutex_);
        sent_.push_back(message);
        if (const auto* file = message.get<ControlMessage::FileDataResponse>();
            file && file->data && file->data->size() > largestFileData) {
            return std::unexpected(ControlSendError::tooLargeForTransport);
        }
        return {};
    }
    void log(const std::string& line) const override {
        std::lock_guard guard(mutex_);
        lines_.push_back(line);
    }
    const Queues& queues() const override { return queues_; }
    WindowCatalogInterface& windowCatalog() override { return windows; }
    AppCatalogInterface& appCatalog() override { return *apps; }
    const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() override { return seatService_; }
    InputInjectorInterface& inputInjector() override { return *injector; }
    ClipboardSyncInterface& clipboard() override { return *clipboardSync; }
    AccessibilitySemanticBridgeInterface& semanticBridge() override { return *bridge; }
    MacFileServiceInterface& fileService() override { return *files; }
    const std::shared_ptr<WorkspaceController>& workspace() override { return workspace_; }

    // The messages sent since the last call.
    std::vector<ControlMessage> freshMessages() {
        std::lock_guard guard(mutex_);
        std::vector<ControlMessage> taken(sent_.begin() + static_cast<long>(seen_), sent_.end());
        seen_ = sent_.size();
        return taken;
    }
    std::vector<std::string> freshCases() {
        std::vector<std::string> names;
        for (const auto& message : freshMessages()) names.emplace_back(message.caseName());
        return names;
    }
    std::vector<std::string> logLines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    // Takes the host's isolated seat away.
    void removeSeat() { seatService_.reset(); }

    std::atomic<bool> live{true};
    // A file reply carrying more data is refused as too large for the transport.
    size_t largestFileData = SIZE_MAX;

    const std::shared_ptr<FakeInputInjector> injector;
    const std::shared_ptr<FakeClipboardSync> clipboardSync;
    const std::shared_ptr<FakeSemanticBridge> bridge;
    const std::shared_ptr<FakeFileService> files;
    const std::shared_ptr<FakeSeatManager> seat = std::make_shared<FakeSeatManager>();
    const std::shared_ptr<RecordingAppCatalog> apps;
    FakeWindowCatalog windows;

  private:
    const std::shared_ptr<WorkspaceController> workspace_;
    const Queues queues_;
    std::shared_ptr<IsolatedSeatManagerInterface> seatService_ = seat;
    mutable std::mutex mutex_;
    std::vector<ControlMessage> sent_;
    size_t seen_ = 0;
    mutable std::vector<std::string> lines_;
};

}  // namespace orvane::testing
