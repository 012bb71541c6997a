#pragma once

// Recording fakes of the engines one session owns (the workspace side, the
// stream, input, clipboard, menus and files), each writing into an event log.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/session/SessionServices.h"
#include "tests/host/server/support/EventLog.h"
#include "tests/host/session/support/IdleSessionEngines.h"
#include "tests/host/stream/support/FakeInputInjector.h"

namespace orvane::testing {

// The workspace side, recording every call into the event log.
class RecordingWorkspaceController final : public WorkspaceController {
  public:
    explicit RecordingWorkspaceController(EventLog& log) : log_(log) {}

    void runFocusOrLaunchAppJob(JobContext&, const ControlMessage::FocusOrLaunchApp& request) override {
        log_.add("workspace.focusOrLaunch(" + request.bundleID + ")");
    }
    void runSplitStageJob(JobContext&, const ControlMessage::SetSplitStage&) override {
        log_.add("workspace.splitStage");
    }
    void runResizeWindowJob(JobContext&, const ControlMessage::ResizeWindow&) override { log_.add("workspace.resize"); }
    void ensureWindowRailListener() override { log_.add("workspace.ensureRailListener"); }
    void scheduleWindowRailPush(bool preferLocked, bool force) override {
        log_.add(fmt::format("workspace.railPush(locked={}, force={})", preferLocked, force));
    }
    void focusWindowRailItem(const std::string& id) override { log_.add("workspace.focusRail(" + id + ")"); }
    void closeWindowRailItem(const std::string& id) override { log_.add("workspace.closeRail(" + id + ")"); }
    void scheduleFocusProbes(bool force, std::optional<ScreenPoint>, std::chrono::milliseconds fast,
                             std::chrono::milliseconds settle) override {
        log_.add(fmt::format("workspace.focusProbes(force={}, {}, {})", force, fast.count(), settle.count()));
    }
    void reconcileFocusWithFrontmostApp() override { log_.add("workspace.reconcileFocus"); }
    void handlePointerClickCompleted(uint8_t clickCount, std::optional<ScreenPoint>) override {
        log_.add(fmt::format("workspace.click({})", clickCount));
    }
    void handleSyntheticPointerEvent(ScreenPoint) override {}
    void handlePhysicalMouseActivity() override { log_.add("workspace.physicalMouse"); }
    void handleWindowPulled() override { log_.add("workspace.windowPulled"); }
    void installWorkspaceObservers() override { log_.add("workspace.installObservers"); }
    void removeWorkspaceObservers() override { log_.add("workspace.removeObservers"); }
    void resetAtClose() override { log_.add("workspace.resetAtClose"); }

  private:
    EventLog& log_;
};

// The streaming side, recording every lifecycle call into the event log.
class RecordingStreamController final : public IdleStreamController {
  public:
    explicit RecordingStreamController(EventLog& log) : log_(log) {}
    RecordingStreamController(EventLog& log, std::shared_ptr<const SessionLifecycleCell> lifecycle,
                              std::shared_ptr<MediaLinkCell> link)
        : IdleStreamController(std::move(lifecycle), std::move(link)), log_(log) {}
    RecordingStreamController(EventLog& log, std::shared_ptr<StreamState> record)
        : IdleStreamController(std::move(record)), log_(log) {}

    void wirePipelineCallbacks(const std::shared_ptr<WorkspaceController>&) override { log_.add("stream.wire"); }
    void rotationTraceStep(const std::string& line) override { log_.add("stream.trace(" + line + ")"); }
    void followDisplayManagerTrace() override { log_.add("stream.followDisplayTrace"); }
    void disposeWorkspaceAfterClose(WorkspaceCloseRequest request) override {
        log_.add("stream.disposeWorkspace(" + request.sessionID + ")");
        if (onDispose) onDispose(std::move(request));
    }
    // What the disposal then does; none: nothing. Set before use.
    std::function<void(WorkspaceCloseRequest)> onDispose;
    void applyStreamConfig(JobContext&, const StreamConfig&, bool, uint64_t) override { log_.add("stream.apply"); }
    bool applyCapturePipeline(JobContext&, const StreamConfig&, bool forceRestart, uint64_t sequence,
                              bool skipSequenceCheck) override {
        log_.add(
            fmt::format("stream.applyCapture(restart={}, seq={}, skip={})", forceRestart, sequence, skipSequenceCheck));
        return true;
    }
    void runPauseStreamJob(JobContext&) override { log_.add("stream.pause"); }
    void runStopStreamJob(JobContext&) override { log_.add("stream.stop"); }
    void requestKeyframe(bool) override { log_.add("stream.requestKeyframe"); }
    void forceKeyframeOnNextFrame() override { log_.add("stream.forceKeyframe"); }
    void handleLanLinkMetrics(const LanLinkMetrics&) override { log_.add("stream.lanLinkMetrics"); }
    void forceCursorShapeResend() override { log_.add("stream.forceCursorShape"); }
    void handleNack(uint32_t frameID, const std::vector<uint16_t>& missing) override {
        log_.add(fmt::format("stream.nack({}: {})", frameID, fmt::join(missing, ",")));
    }
    BitrateFeedbackDecision bitrateFeedback(const BitrateFeedbackSample& sample) override {
        log_.add(fmt::format("stream.bitrateFeedback(send={})", sample.actualSendKbps));
        std::lock_guard guard(mutex_);
        return nextDecision;
    }
    int64_t sampleWanSendRateKbps() override { return 1234; }
    void updateEncoderBitrate(int64_t kbps) override { log_.add(fmt::format("stream.bitrate({})", kbps)); }
    void statisticsTick() override { log_.add("stream.tick"); }
    void detachPipelineCallbacks() override { log_.add("stream.detach"); }
    void resetWindowMagnetWatch() override { log_.add("stream.resetMagnet"); }
    void stopPacers() override { log_.add("stream.stopPacers"); }
    void stopCursorTracker() override { log_.add("stream.stopCursor"); }
    void invalidateEncoders() override { log_.add("stream.invalidateEncoders"); }
    void stopCapture(std::function<void()> done) override {
        log_.add("stream.stopCapture");
        if (done) done();
    }
    StreamEngineFigures engineFigures() const override {
        std::lock_guard guard(mutex_);
        return figures;
    }
    void setFigures(StreamEngineFigures value) {
        std::lock_guard guard(mutex_);
        figures = value;
    }
    void setNextDecision(BitrateFeedbackDecision decision) {
        std::lock_guard guard(mutex_);
        nextDecision = decision;
    }

  private:
    EventLog& log_;
    mutable std::mutex mutex_;
    StreamEngineFigures figures{};
    BitrateFeedbackDecision nextDecision{};
};

class FakeClipboardSync final : public ClipboardSyncInterface {
  public:
    explicit FakeClipboardSync(EventLog& log) : log_(log) {}
    void start() override { log_.add("clipboard.start"); }
    void stop() override { log_.add("clipboard.stop"); }
    void setLocalChangeHandlers(LocalTextChanged onText, LocalImageChanged onImage) override {
        onLocalText = std::move(onText);
        onLocalImage = std::move(onImage);
    }
    void applyRemoteText(const std::string& text) override { log_.add("clipboard.text(" + text + ")"); }
    void applyRemoteImage(const Bytes& data, const std::string& mimeType,
                          std::function<void(bool)> completion) override {
        log_.add(fmt::format("clipboard.image({}, {})", data.size(), mimeType));
        if (completion) completion(imageApplies);
    }
    void applyRemoteFiles(const std::vector<std::string>& paths, std::function<void(bool)> completion) override {
        log_.add(fmt::format("clipboard.filesOnly({})", paths.size()));
        if (completion) completion(true);
    }
    void applyRemoteFilesAndPaste(const std::vector<std::string>& paths, bool autoPaste,
                                  std::function<void()> injectPaste) override {
        log_.add(fmt::format("clipboard.files({}, autoPaste={})", paths.size(), autoPaste));
        if (autoPaste && injectPaste) injectPaste();
    }

    std::atomic<bool> imageApplies{true};
    LocalTextChanged onLocalText;
    LocalImageChanged onLocalImage;

  private:
    EventLog& log_;
};

class FakeSemanticBridge final : public AccessibilitySemanticBridgeInterface {
  public:
    explicit FakeSemanticBridge(EventLog& log) : log_(log) {}
    MenuBarReading fetchMenuBarTree(const std::optional<std::string>& bundleID) override {
        log_.add("bridge.menuBar(" + bundleID.value_or("front") + ")");
        return {.appName = "Finder", .bundleID = "com.apple.finder"};
    }
    bool invokeMenuItem(const std::string& bundleID, const std::string& path) override {
        log_.add("bridge.invoke(" + bundleID + ", " + path + ")");
        return true;
    }

  private:
    EventLog& log_;
};

// The Mac's files: one folder, and reads of a scripted size.
class FakeFileService final : public MacFileServiceInterface {
  public:
    explicit FakeFileService(EventLog& log) : log_(log) {}
    DirectoryListing listDirectory(const std::string& path, bool) override {
        log_.add("files.list(" + path + ")");
        return {.directoryPath = path,
                .parentPath = "/Users",
                .entries = {MacFileEntry{.path = path + "/mac.txt", .name = "mac.txt"}}};
    }
    FileReadResult readFileData(const std::string& path, std::optional<int64_t>) override {
        log_.add("files.read(" + path + ")");
        return {.fileName = "photo.png", .mimeType = "image/png", .data = Bytes(readBytes.load(), 0x42)};
    }
    FileSaveResult saveUploadedFile(const std::string& directory, const std::string& name, const Bytes&,
                                    bool) override {
        log_.add("files.save(" + directory + "/" + name + ")");
        return {.savedPath = directory + "/" + name};
    }

    std::atomic<size_t> readBytes{16};

  private:
    EventLog& log_;
};

// The recording engines of one session, the stream's record over the given
// lifecycle and link; `engines` holds the same as a session does.
struct RecordingEngines {
    RecordingEngines(EventLog& log, std::shared_ptr<const SessionLifecycleCell> lifecycle,
                     std::shared_ptr<MediaLinkCell> link)
        : stream(std::make_shared<RecordingStreamController>(log, std::move(lifecycle), std::move(link))),
          workspace(std::make_shared<RecordingWorkspaceController>(log)),
          injector(std::make_shared<FakeInputInjector>(log)),
          clipboard(std::make_shared<FakeClipboardSync>(log)),
          bridge(std::make_shared<FakeSemanticBridge>(log)),
          files(std::make_shared<FakeFileService>(log)),
          engines{.inputInjector = injector,
                  .clipboardSync = clipboard,
                  .semanticBridge = bridge,
                  .fileService = files,
                  .stream = stream,
                  .workspace = workspace} {}

    const std::shared_ptr<RecordingStreamController> stream;
    const std::shared_ptr<RecordingWorkspaceController> workspace;
    const std::shared_ptr<FakeInputInjector> injector;
    const std::shared_ptr<FakeClipboardSync> clipboard;
    const std::shared_ptr<FakeSemanticBridge> bridge;
    const std::shared_ptr<FakeFileService> files;
    SessionEngines engines;
};

}  // namespace orvane::testing
