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

uint16_t DashboardProgram::choosePort(std::optional<uint16_t> portOverride, const UserDefaults& defaults) {
    if (portOverride) return *portOverride;
    if (const auto setting = defaults.integerValue(portKey)) {
        if (*setting >= 0 && *setting <= 65535) return static_cast<uint16_t>(*setting);
    }
    return defaultPort;
}

std::optional<std::string> DashboardProgram::start(Runtime& runtime, HostApplication& application,
                                                   std::optional<uint16_t> portOverride) {
    const uint16_t port = choosePort(portOverride, application.defaults());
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
        application.model().appendLog(fmt::format(
            "[Dashboard] cannot use dashboard port {} ({}); the dashboard is not started", port, started.error()));
        shared_->presenter.reset();
        return std::nullopt;
    }
    server_ = std::move(*started);
    application_ = &application;
    application.model().appendLog(fmt::format("[Dashboard] 控制台已在 127.0.0.1:{} 启动。", server_->port()));
    auto socket =
        DashboardLinkSocket::start(runtime, DashboardLinkSocket::pathFor(application.folders().dataFolder(), port),
                                   [server = server_.get()] { return server->issueLoginURL(); });
    if (socket) {
        linkSocket_ = std::move(*socket);
    } else {
        application.model().appendLog("[Dashboard] cannot hand new login links to the terminal: " + socket.error());
    }
    launcher_ = ProcessLauncher::create(runtime, std::make_shared<AppBundles>(AppBundles::Options{}));
    return server_->issueLoginURL();
}

std::expected<std::string, std::string> DashboardProgram::askRunningHost(const AppFolders& folders,
                                                                         std::optional<uint16_t> portOverride) {
    const uint16_t port = choosePort(portOverride, UserDefaults(folders.defaultsFile()));
    if (port == 0) return std::unexpected(std::string("the dashboard is off (port 0)"));
    return DashboardLinkSocket::ask(DashboardLinkSocket::pathFor(folders.dataFolder(), port));
}

void DashboardProgram::openInBrowser() {
    if (!server_ || !launcher_) return;
    // The link travels as xdg-open's argument only: one use, a few minutes.
    if (!launcher_->spawn({"xdg-open", server_->issueLoginURL()})) {
        application_->model().appendLog(
            "[Dashboard] 无法打开浏览器（xdg-open 不可用），请在终端运行 orvane-host --dashboard-link。");
    }
}

void DashboardProgram::stopServer() {
    // The link socket first: its thread asks the server for links.
    linkSocket_.reset();
    if (server_) server_->stop();
}

void DashboardProgram::release() {
    launcher_.reset();
    application_ = nullptr;
    server_.reset();
    shared_->presenter.reset();
}

}  // namespace orvane
