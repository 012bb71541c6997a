#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/DesktopModel.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The workspace of the simulated desktop. activate() and unhide() check that
// they run on the main queue they were given. Installed apps are the scene's:
// openApplication() starts one after its launch time (none: never, so the
// deadline ends the wait). URLs and file-manager selections are recorded;
// whether a URL opens is the scene's answer. Icons are flat squares of the
// app's colour at 32 and 64 pixels (a generic grey for files), one object per
// bundle, so that the same app gives the very same image.
class SimulatedWorkspace final : public Workspace {
  public:
    SimulatedWorkspace(std::shared_ptr<DesktopModel> model, std::shared_ptr<SerialQueue> mainQueue);

    std::optional<RunningApplication> runningApplication(int32_t pid) const override;
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const override;
    std::vector<RunningApplication> runningApplications() const override;
    std::optional<RunningApplication> frontmostApplication() const override;
    std::optional<RunningApplication> menuBarOwningApplication() const override;
    int32_t ownPid() const override;
    std::optional<std::string> ownBundleIdentifier() const override;
    std::optional<std::string> desktopBundleIdentifier() const override;
    bool activate(int32_t pid, ActivationOptions options) override;
    bool unhide(int32_t pid) override;
    std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) const override;
    void openApplication(std::string path, OpenConfiguration configuration, std::shared_ptr<SerialQueue> queue,
                         OpenCompletion completion) override;
    bool activateFileViewerSelecting(const std::vector<std::string>& paths) override;
    void openURL(std::string url, std::shared_ptr<SerialQueue> queue,
                 std::function<void(bool opened)> completion) override;
    std::shared_ptr<const MultiSizeImage> iconForApplication(std::string_view bundleIdentifier) const override;
    std::shared_ptr<const MultiSizeImage> iconForFile(std::string_view path) const override;
    ObserverToken addObserver(Observer observer) override;
    void removeObserver(ObserverToken token) override;

    // ---- for tests -----------------------------------------------------------------------------
    std::vector<std::string> openedURLs() const;
    std::vector<std::vector<std::string>> fileViewerSelections() const;

    static constexpr size_t maxRecords = 1024;

  private:
    RunningApplication describe(const SceneApp& app, int32_t frontmost) const;

    std::shared_ptr<DesktopModel> model_;
    std::shared_ptr<SerialQueue> mainQueue_;
    mutable std::mutex mutex_;
    std::vector<std::string> openedURLs_;
    std::vector<std::vector<std::string>> fileViewerSelections_;
    mutable std::map<std::string, std::shared_ptr<const MultiSizeImage>> icons_;
};

}  // namespace orvane
