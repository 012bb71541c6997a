#include "platform/x11/X11AppIdentity.h"

#include <filesystem>
#include <system_error>

#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool namesClass(const AppBundle& app, std::string_view name) {
    if (name.empty()) return false;
    const auto id = asciiLowercased(app.bundleID);
    const auto lower = asciiLowercased(name);
    return id == lower || id.ends_with("." + lower);
}

}  // namespace

std::optional<AppBundle> X11AppIdentity::entryOf(const std::vector<AppBundle>& apps, const Window& window) {
    for (const auto name : {window.className, window.instanceName}) {
        if (name.empty()) continue;
        for (const auto& app : apps) {
            if (app.windowClass == name) return app;
        }
    }
    for (const auto name : {window.className, window.instanceName}) {
        for (const auto& app : apps) {
            if (namesClass(app, name)) return app;
        }
    }
    if (!window.executable) return std::nullopt;
    // A program that several entries start (an interpreter, a wrapper) says
    // nothing about which of them this is.
    const auto program = baseName(*window.executable);
    std::optional<AppBundle> found;
    for (const auto& app : apps) {
        if (app.command.empty() || baseName(app.command.front()) != program) continue;
        if (found) return std::nullopt;
        found = app;
    }
    return found;
}

std::optional<std::string> X11AppIdentity::unlistedID(std::string_view className, std::string_view instanceName) {
    const auto name = className.empty() ? instanceName : className;
    if (name.empty()) return std::nullopt;
    std::string id(unlistedPrefix);
    for (const char c : asciiLowercased(name)) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        id += allowed ? c : '_';
    }
    return id;
}

std::optional<X11AppIdentity> X11AppIdentity::of(const std::vector<AppBundle>& apps, const Window& window) {
    if (auto app = entryOf(apps, window)) {
        X11AppIdentity identity{.bundleID = app->bundleID, .name = app->name};
        identity.bundle = std::move(app);
        return identity;
    }
    auto id = unlistedID(window.className, window.instanceName);
    if (!id) return std::nullopt;
    return X11AppIdentity{.bundleID = std::move(*id),
                          .name = std::string(window.className.empty() ? window.instanceName : window.className)};
}

std::optional<std::string> X11AppIdentity::executableOf(int32_t pid) {
    if (pid <= 0) return std::nullopt;
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || target.empty()) return std::nullopt;
    // A program replaced by an upgrade while it runs is still that program.
    auto path = target.string();
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path;
}

}  // namespace orvane
