#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/app/HostApplication.h"
#include "host/dashboard/DashboardLinkSocket.h"
#include "host/dashboard/DashboardServer.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/store/AppFolders.h"
#include "platform/store/UserDefaults.h"

namespace orvane {

// The dashboard as orvane-host runs it: the presenter, the feed and the
// server, started after launch and stopped before anything else, and the
// places a new one-time login link comes from: the Unix socket that
// `orvane-host --dashboard-link` asks (DashboardLinkSocket), and the tray's
// "打开控制面板", which opens one in the default browser. The port is
// "--dashboard-port N", else the setting "OrvaneHost.dashboardPort", else
// 9473; 0 turns the dashboard off. A port in use is reported once and the
// host runs on without a dashboard.
class DashboardProgram {
  public:
    static constexpr uint16_t defaultPort = 9473;
    static constexpr std::string_view portKey = "OrvaneHost.dashboardPort";

    DashboardProgram();
    ~DashboardProgram();

    // For HostApplication::Options::dashboardWindowVisible, before the
    // application is built; main queue.
    std::function<bool()> windowVisibleHook();

    // The port a command line and the settings choose; 0: off.
    static uint16_t choosePort(std::optional<uint16_t> portOverride, const UserDefaults& defaults);

    // Main queue, after launch: the first login URL to print on the terminal
    // (never into the log), or none when the dashboard is off or its port is
    // taken.
    std::optional<std::string> start(Runtime& runtime, HostApplication& application,
                                     std::optional<uint16_t> portOverride);
    // `orvane-host --dashboard-link`: a new login link from the host running
    // with these folders and this port, or why there is none.
    static std::expected<std::string, std::string> askRunningHost(const AppFolders& folders,
                                                                  std::optional<uint16_t> portOverride);

    // Main queue: a new login link in the default browser (xdg-open); a
    // failure is logged. Nothing while the dashboard is off.
    void openInBrowser();
    // Off the main queue (it joins the server's threads). Idempotent.
    void stopServer();
    // Main queue, after stopServer: lets the presenter go.
    void release();

    DashboardServer* server() { return server_.get(); }

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<DashboardServer> server_;
    std::unique_ptr<DashboardLinkSocket> linkSocket_;
    std::shared_ptr<ProcessLauncher> launcher_;
    HostApplication* application_ = nullptr;
};

}  // namespace orvane
