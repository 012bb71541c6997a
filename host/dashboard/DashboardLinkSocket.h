#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/common/FileDescriptor.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/RuntimeThread.h"

namespace orvane {

// Where a terminal gets a fresh one-time login link of the running host:
// `orvane-host --dashboard-link` connects to this Unix socket in the data
// folder (0700; the socket itself 0600), named after the dashboard's port so
// that hosts side by side each have their own, and reads one line, the link.
// Connections from another user are closed unanswered (SO_PEERCRED). The
// link is written to the socket and printed by the asking process only; it
// never enters a log.
class DashboardLinkSocket {
  public:
    // "<data folder>/dashboard-<port>.sock".
    static std::filesystem::path pathFor(const std::filesystem::path& dataFolder, uint16_t port);

    // Binds (replacing a file left by a host that did not stop cleanly: the
    // dashboard's port, bound by now, shows no other host is using the name)
    // and serves on a runtime thread; `issue` runs there, once per asker.
    static std::expected<std::unique_ptr<DashboardLinkSocket>, std::string> start(Runtime& runtime,
                                                                                  std::filesystem::path path,
                                                                                  std::function<std::string()> issue);
    // Stops serving and removes the socket's file.
    ~DashboardLinkSocket();

    // The asking side: the link the running host hands out, or why there is none.
    static std::expected<std::string, std::string> ask(const std::filesystem::path& path,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(3));

    struct Passkey {};
    DashboardLinkSocket(Passkey, std::filesystem::path path, FileDescriptor listener,
                        std::function<std::string()> issue);

  private:
    void serve();

    const std::filesystem::path path_;
    const FileDescriptor listener_;
    const FileDescriptor wake_;  // an eventfd: stop
    const std::function<std::string()> issue_;
    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
