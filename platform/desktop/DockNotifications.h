#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// The Dock's private notification entry point ("com.apple.expose.awake" and
// the like). Every member may be called from any thread.
class DockNotifications {
  public:
    virtual ~DockNotifications() = default;

    // The entry point's status (0: the Dock took it); none when the system
    // has no such entry point.
    virtual std::optional<int32_t> send(std::string_view name) = 0;
};

// Linux has no Dock to notify.
class MissingDockNotifications final : public DockNotifications {
  public:
    std::optional<int32_t> send(std::string_view) override { return std::nullopt; }
};

}  // namespace orvane
