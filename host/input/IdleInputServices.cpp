#include "host/input/IdleInputServices.h"

#include <string>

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
    bool closeTargetWindow(const std::string&, std::optional<uint32_t>) override { return false; }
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
    void applyRemoteFiles(const std::vector<std::string>&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void applyRemoteFilesAndPaste(const std::vector<std::string>&, bool, std::function<void()>) override {}
};

// Without a bridge the menu bar is empty and nothing is pressed.
class IdleSemanticBridge final : public AccessibilitySemanticBridgeInterface {
  public:
    MenuBarReading fetchMenuBarTree(const std::optional<std::string>&) override { return {}; }
    bool invokeMenuItem(const std::string&, const std::string&) override { return false; }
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

}  // namespace

std::shared_ptr<InputInjectorInterface> makeIdleInputInjector() { return std::make_shared<IdleInputInjector>(); }
std::shared_ptr<ClipboardSyncInterface> makeIdleClipboardSync() { return std::make_shared<IdleClipboardSync>(); }
std::shared_ptr<AccessibilitySemanticBridgeInterface> makeIdleSemanticBridge() {
    return std::make_shared<IdleSemanticBridge>();
}
std::shared_ptr<MacFileServiceInterface> makeIdleFileService() { return std::make_shared<IdleFileService>(); }

}  // namespace orvane
