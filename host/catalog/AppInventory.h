#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/control/MacAppInfo.h"
#include "core/control/WindowInfo.h"
#include "host/catalog/AppRanking.h"
#include "platform/desktop/AppBundles.h"
#include "platform/desktop/Workspace.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialAsyncExecutor.h"

namespace orvane {

// The client's app grid: which apps are listed (the running ones and the
// installed ones, ranked by AppRanking), their icons, drawn once and kept for
// the host's life, and where each app is installed. It knows nothing of
// windows but the list it is handed, and never moves one; the catalog owns
// it and asks it where to launch an app from.
//
// Threads. Listings and icons are jobs on the inventory's own queue
// ("com.vardel.orvane.appcatalog.inventory"), so a slow icon never waits
// behind a placement; the running apps are read and the icons drawn on the
// main queue, as the platform's image objects require, each hop bounded by
// mainQueueHop. One mutex guards the two caches, held for single reads and
// writes only.
class AppInventory final : public std::enable_shared_from_this<AppInventory> {
    struct Passkey {};

  public:
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<Workspace> workspace;
        // The installed apps listed; none: running apps only.
        std::shared_ptr<const AppBundles> appBundles{};
        // The longest wait for one task on the main queue.
        std::chrono::milliseconds mainQueueHop{2000};
    };

    static std::shared_ptr<AppInventory> create(Parts parts);
    AppInventory(Passkey, Parts parts);

    // The ranked list for the client, with the icons drawn so far; runs on
    // the inventory's queue and answers there.
    void fetchApps(std::vector<WindowInfo> windows, std::function<void(std::vector<MacAppInfo>)> completion);
    void cachedIconPNG(std::string bundleID, std::optional<int32_t> pid,
                       std::function<void(std::optional<Bytes>)> completion);
    std::vector<MacAppInfo> fetchApps(JobContext& context, const std::vector<WindowInfo>& windows);
    std::optional<Bytes> cachedIconPNG(JobContext& context, const std::string& bundleID, std::optional<int32_t> pid);

    // The installed apps but the given one and the excluded ones, each once:
    // no agent (NoDisplay) or background-only (Hidden) entry, none unnamed.
    std::vector<InstalledAppEntry> installedApps(const std::string& excludingBundleID) const;
    // Where the app is installed: what the last listing found, else the
    // workspace's answer (kept once found).
    std::optional<std::string> applicationURL(const std::string& bundleID);

  private:
    std::optional<Bytes> iconPNG(int32_t pid, bool running, const std::string& bundleID,
                                 const std::optional<std::string>& bundleURL) const;

    const std::shared_ptr<Workspace> workspace_;
    const std::shared_ptr<const AppBundles> appBundles_;
    const std::shared_ptr<SerialQueue> mainQueue_;
    const std::chrono::milliseconds mainQueueHop_;
    SerialAsyncExecutor jobs_;

    mutable std::mutex lock_;
    std::map<std::string, std::string> bundleURLByID_;  // guarded by lock_
    std::map<std::string, Bytes> iconCache_;            // guarded by lock_
};

}  // namespace orvane
