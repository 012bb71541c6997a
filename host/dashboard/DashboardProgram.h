#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/app/HostApplication.h"
#include "host/dashboard/DashboardServer.h"

namespace orvane {

// The dashboard as orvane-host runs it: the presenter, the feed and the
// server, started after launch and stopped before anything else. The port is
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

    // Main queue, after launch: the login URL to print on the terminal (never
    // into the log), or none when the dashboard is off or its port is taken.
    std::optional<std::string> start(Runtime& runtime, HostApplication& application,
                                     std::optional<uint16_t> portOverride);
    // Off the main queue (it joins the server's threads). Idempotent.
    void stopServer();
    // Main queue, after stopServer: lets the presenter go.
    void release();

    DashboardServer* server() { return server_.get(); }

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<DashboardServer> server_;
};

}  // namespace orvane
