#include "host/dashboard/DashboardProgram.h"

#include <fmt/format.h>

#include "host/dashboard/DashboardDesktopActions.h"
#include "platform/desktop/Pasteboard.h"

namespace orvane {

struct DashboardProgram::Shared {
    std::shared_ptr<DashboardPresenter> presenter;
};

DashboardProgram::DashboardProgram() : shared_(std::make_shared<Shared>()) {}

DashboardProgram::~DashboardProgram() { stopServer(); }

std::function<bool()> DashboardProgram::windowVisibleHook() {
    return [shared = shared_] { return shared->presenter && shared->presenter->windowVisible(); };
}

std::optional<std::string> DashboardProgram::start(Runtime& runtime, HostApplication& application,
                                                   std::optional<uint16_t> portOverride) {
    uint16_t port = defaultPort;
    if (portOverride) {
        port = *portOverride;
    } else if (const auto setting = application.defaults().integerValue(portKey)) {
        if (*setting >= 0 && *setting <= 65535) port = static_cast<uint16_t>(*setting);
    }
    if (port == 0) return std::nullopt;

    // The presenter acts on the main queue, where the pasteboard lives.
    const DesktopServices& services = application.desktopServices();
    auto desktop = std::make_shared<ProgramDesktopActions>(ProgramDesktopActions::Hooks{
        .copyText =
            [pasteboard = services.pasteboard](const std::string& text) {
                pasteboard->clearContents();
                pasteboard->setString(text, pasteboard_type::string);
            },
    });
    auto feed = std::make_shared<DashboardFeed>();
    auto displays = application.displays();
    shared_->presenter = DashboardPresenter::create({
        .runtime = runtime,
        .model = application.sharedModel(),
        .desktop = desktop,
        .feed = feed,
        .virtualDisplayAvailable = [displays] { return displays->isSupported(); },
        .onAppear = [&application] { application.dashboardAppeared(); },
    });
    auto started = DashboardServer::start(runtime, shared_->presenter, feed, {.port = port});
    if (!started) {
        application.model().appendLog(
            fmt::format("[Dashboard] 控制台端口 {} 无法使用（{}），控制台未启动。", port, started.error()));
        shared_->presenter.reset();
        return std::nullopt;
    }
    server_ = std::move(*started);
    application.model().appendLog(fmt::format("[Dashboard] 控制台已在 127.0.0.1:{} 启动。", server_->port()));
    return server_->loginURL();
}

void DashboardProgram::stopServer() {
    if (server_) server_->stop();
}

void DashboardProgram::release() {
    server_.reset();
    shared_->presenter.reset();
}

}  // namespace orvane
