#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/api/AccessibilitySemanticBridgeInterface.h"
#include "host/api/AppCatalogInterface.h"
#include "host/api/ClipboardSyncInterface.h"
#include "host/api/InputInjectorInterface.h"
#include "host/api/WindowCatalogInterface.h"
#include "tests/host/input/support/IdleInputEngines.h"

namespace orvane::testing {

// The agent's services as a test sees them: each records what it was asked
// and answers with what the test put in.
struct RecordingInjector final : InputInjectorInterface {
    std::vector<InputEvent> injected;
    int releases = 0;
    int prompts = 0;
    std::vector<Rect> targets;
    PointerClickCompleted onClick;

    void inject(const InputEvent& event) override { injected.push_back(event); }
    void releaseAllInputs() override { ++releases; }
    WindowManipulationStatus beginWindowManipulation(uint64_t requestID) override { return {.requestID = requestID}; }
    void endWindowManipulation() override {}
    bool closeTargetWindow(const std::string&, std::optional<uint32_t>) override { return false; }
    void requestAccessibilityPermissionPrompt() override { ++prompts; }
    void updateCaptureTarget(CaptureMode, Rect bounds, std::optional<uint32_t>) override { targets.push_back(bounds); }
    void setOnPointerClickCompleted(PointerClickCompleted callback) override { onClick = std::move(callback); }
};

struct ListedWindows final : WindowCatalogInterface {
    std::vector<WindowInfo> windows;
    void fetchWindows(WindowsCompletion completion) override { completion(windows); }
};

struct RecordingAppCatalogStub final : AppCatalogInterface {
    std::vector<FocusOrLaunchRequest> focused;
    // When set, fetchApps holds its completion here until the test runs it.
    bool holdFetches = false;
    std::vector<std::function<void()>> heldFetches;

    void fetchApps(std::vector<WindowInfo>, std::function<void(std::vector<MacAppInfo>)> completion) override {
        auto run = [completion] { completion({MacAppInfo{.bundleID = "com.example.notes", .name = "Notes"}}); };
        if (holdFetches) {
            heldFetches.push_back(run);
        } else {
            run();
        }
    }
    void focusOrLaunchApp(FocusOrLaunchRequest request, std::function<void(FocusAppResult)> completion) override {
        focused.push_back(std::move(request));
        completion({});
    }
    void moveExistingWindowToVirtualDisplay(MoveWindowRequest, std::function<void(bool)> completion) override {
        completion(false);
    }
    void captureVirtualWorkspaceSnapshot(const DisplayRect&) override {}
    void restoreMovedWindows(const RestoreMovedWindowsOptions&) override {}
    void capturePhysicalMirrorWindowSnapshotIfNeeded() override {}
    void restorePhysicalMirrorWindowSnapshot() override {}
    void rescueOffscreenWindows(std::optional<uint32_t>) override {}
    void clearSuspendedVirtualWorkspace() override {}
    bool preferNewWindowOnVirtualStage() const override { return true; }
    void setPreferNewWindowOnVirtualStage(bool) override {}
    void notePhysicalHostActivity() override {}
};

struct FocusBridge final : AccessibilitySemanticBridgeInterface {
    std::optional<FocusedElementState> focused;
    std::vector<std::optional<Point>> probes;
    MenuBarReading fetchMenuBarTree(const std::optional<std::string>&) override { return {}; }
    bool invokeMenuItem(const std::string&, const std::string&) override { return false; }
    std::optional<FocusedElementState> inspectFocusedElement(std::optional<Point> point) override {
        probes.push_back(point);
        return focused;
    }
};

struct RecordingClipboard final : ClipboardSyncInterface {
    LocalTextChanged onText;
    std::vector<std::string> appliedTexts;
    bool started = false;
    void start() override { started = true; }
    void stop() override {}
    void setLocalChangeHandlers(LocalTextChanged text, LocalImageChanged) override { onText = std::move(text); }
    void applyRemoteText(const std::string& text) override { appliedTexts.push_back(text); }
    void applyRemoteImage(const Bytes&, const std::string&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void applyRemoteFiles(const std::vector<std::string>&, std::function<void(bool)> completion) override {
        if (completion) completion(false);
    }
    void applyRemoteFilesAndPaste(const std::vector<std::string>&, bool, std::function<void()>) override {}
};

}  // namespace orvane::testing
