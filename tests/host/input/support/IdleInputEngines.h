#pragma once

// Do-nothing input services for tests: each answers the way its caller
// expects from a service that can do nothing (no injection, no clipboard, an
// empty menu bar, file requests refused in the service's words).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/MacFileServiceInterface.h"

namespace orvane::testing {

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

class IdleSemanticBridge final : public AccessibilitySemanticBridgeInterface {
  public:
    MenuBarReading fetchMenuBarTree(const std::optional<std::string>&) override { return {}; }
    bool invokeMenuItem(const std::string&, const std::string&) override { return false; }
};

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

}  // namespace orvane::testing
