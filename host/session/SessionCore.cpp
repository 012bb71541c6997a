#include "host/session/SessionCore.h"

#include "core/common/Check.h"
#include "core/crypto/SecureRandom.h"

namespace orvane {

namespace {

class IdleInputInjector final : public InputInjectorInterface {
  public:
    void inject(const InputEvent&) override {}
    void releaseAllInputs() override {}
    WindowManipulationStatus beginWindowManipulation(uint64_t requestID) override {
        return {.requestID = requestID, .error = std::string(WindowManipulationStatus::errorNoWindow)};
    }
    void endWindowManipulation() override {}
    void closeTargetWindow(const std::string&, std::optional<uint32_t>) override {}
    void requestAccessibilityPermissionPrompt() override {}
};

class IdleClipboardSync final : public ClipboardSyncInterface {
  public:
    void start() override {}
    void stop() override {}
    void setLocalChangeHandlers(LocalTextChanged, LocalImageChanged) override {}
    void applyRemoteText(const std::string&) override {}
    void applyRemoteImage(const Bytes&, const std::string&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void applyRemoteFilesAndPaste(const std::vector<std::string>&, bool, std::function<void()>) override {}
};

// Without a bridge the menu bar is empty and nothing is pressed.
class IdleSemanticBridge final : public AccessibilitySemanticBridgeInterface {
  public:
    MenuBarReading fetchMenuBarTree(const std::optional<std::string>&) override { return {}; }
    void invokeMenuItem(const std::string&, const std::string&) override {}
};

// Without a file service every request is refused in the service's words.
class IdleFileService final : public MacFileServiceInterface {
  public:
    DirectoryListing listDirectory(const std::string& path, bool) override { return {.directoryPath = path}; }
    FileReadResult readFileData(const std::string&, std::optional<int64_t>) override {
        return {.error = "文件服务不可用。"};
    }
    FileSaveResult saveUploadedFile(const std::string&, const std::string&, const Bytes&, bool) override {
        return {.error = "文件服务不可用。"};
    }
};

SessionCore::Queues makeQueues(Runtime& runtime) {
    return {
        .control = runtime.makeQueue("com.vardel.orvane.session.control", QualityOfService::userInteractive),
        .media = runtime.makeQueue("com.vardel.orvane.session.media", QualityOfService::userInteractive),
        .videoSend = runtime.makeQueue("com.vardel.orvane.session.videotx", QualityOfService::userInteractive),
        // Reconfiguration pauses while the display settles, so it may wait.
        .displayReconfig =
            runtime.makeBlockingQueue("com.vardel.orvane.session.displayreconfig", QualityOfService::userInteractive),
        .semantic = runtime.makeQueue("com.vardel.orvane.session.semantic", QualityOfService::utility),
        .files = runtime.makeQueue("com.vardel.orvane.session.files", QualityOfService::userInitiated),
    };
}

}  // namespace

std::shared_ptr<SessionCore> SessionCore::create(Options options) {
    ORVANE_CHECK(options.services.virtualDisplayManager && options.services.windowCatalog &&
                 options.services.appCatalog && options.services.physicalMouseFence &&
                 options.services.audioMuteGuard && options.services.windowRail && options.services.windowLock)
        << "a session needs every shared service but the optional two";
    auto makers = options.makers;
    auto core = std::make_shared<SessionCore>(Passkey{}, options);
    // Its jobs may outlive the core (a closed session's disposal), so its
    // log reaches the core weakly.
    core->streamExecutor =
        std::make_shared<SerialAsyncExecutor>(options.runtime, "com.vardel.orvane.session.stream",
                                              [weak = std::weak_ptr<SessionCore>(core)](const std::string& line) {
                                                  if (auto self = weak.lock()) self->log(line);
                                              });
    core->engines.inputInjector = makers.inputInjector ? makers.inputInjector() : nullptr;
    if (!core->engines.inputInjector) core->engines.inputInjector = std::make_shared<IdleInputInjector>();
    core->engines.clipboardSync = makers.clipboardSync ? makers.clipboardSync() : nullptr;
    if (!core->engines.clipboardSync) core->engines.clipboardSync = std::make_shared<IdleClipboardSync>();
    core->engines.semanticBridge = makers.semanticBridge ? makers.semanticBridge() : nullptr;
    if (!core->engines.semanticBridge) core->engines.semanticBridge = std::make_shared<IdleSemanticBridge>();
    core->engines.fileService = makers.fileService ? makers.fileService() : nullptr;
    if (!core->engines.fileService) core->engines.fileService = std::make_shared<IdleFileService>();
    core->requests.installClipboardHandlers();
    if (core->singleUDP()) core->control.installSingleUDPCallbacks();
    core->engines.stream = makers.streamController ? makers.streamController(*core) : nullptr;
    if (!core->engines.stream) core->engines.stream = std::make_shared<IdleStreamController>();
    core->engines.stream->wirePipelineCallbacks();
    return core;
}

SessionCore::SessionCore(Passkey, Options& options)
    : runtime(options.runtime),
      sessionID(randomUUIDString()),
      hostName(options.context.hostName),
      secretKeyBase64(options.context.secretKeyBase64),
      mediaPort(options.context.mediaPort),
      transport(std::move(options.transport)),
      queues(makeQueues(options.runtime)),
      backgroundExecutor(std::move(options.backgroundExecutor)),
      services(std::move(options.services)),
      controlMessageHandler_(std::move(options.makers.controlMessageHandler)),
      control(*this),
      usb(*this),
      closer(*this),
      disposal(*this),
      snapshots(*this),
      hello(*this),
      activation(*this),
      dispatcher(*this),
      requests(*this),
      ingress(*this),
      replyPath(*this) {
    state_.clientRemoteIP = std::move(options.clientRemoteIP);
    state_.activePath = options.activePath;
    state_.lastClientActivityTime = mediaTimeSeconds();
}

bool SessionCore::isLive() const {
    return withState([](const SessionState& state) { return state.isLive(); });
}

HostSessionFlags SessionCore::flags() const {
    return withState([](const SessionState& state) { return state.flags(); });
}

void SessionCore::log(const std::string& line) const {
    auto onLog = withState([](const SessionState& state) { return state.callbacks.onLog; });
    if (onLog) onLog(line);
}

void SessionCore::handleControlMessage(const ControlMessage& message) {
    ORVANE_DCHECK(queues.control->isCurrent());
    if (controlMessageHandler_) return controlMessageHandler_(*this, message);
    dispatcher.handleControlMessage(message);
}

}  // namespace orvane
