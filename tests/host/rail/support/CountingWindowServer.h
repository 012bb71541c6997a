#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/desktop/WindowServer.h"

namespace orvane::test {

// A window server that counts the window-list queries it passes on, by
// option: 16 (every space, what an enumeration reads) and 17 (on screen),
// and the single-window lookups.
class CountingWindowServer final : public WindowServer {
  public:
    explicit CountingWindowServer(std::shared_ptr<WindowServer> inner) : inner_(std::move(inner)) {}

    std::optional<std::vector<WindowListEntry>> windowList(WindowListQuery query) const override {
        ++(query.onScreenOnly ? onScreenQueries : allSpacesQueries);
        return inner_->windowList(query);
    }
    std::optional<WindowListEntry> window(uint32_t windowNumber) const override {
        ++windowQueries;
        return inner_->window(windowNumber);
    }
    std::vector<uint32_t> onlineDisplays() const override { return inner_->onlineDisplays(); }
    std::vector<uint32_t> activeDisplays() const override { return inner_->activeDisplays(); }
    uint32_t mainDisplayID() const override { return inner_->mainDisplayID(); }
    std::optional<Rect> displayBounds(uint32_t displayID) const override { return inner_->displayBounds(displayID); }
    std::optional<DisplayMode> currentMode(uint32_t displayID) const override { return inner_->currentMode(displayID); }
    uint32_t mirrorSetPrimary(uint32_t displayID) const override { return inner_->mirrorSetPrimary(displayID); }

    mutable std::atomic<int> allSpacesQueries{0};
    mutable std::atomic<int> onScreenQueries{0};
    mutable std::atomic<int> windowQueries{0};  // single windows (option 8)

  private:
    std::shared_ptr<WindowServer> inner_;
};

}  // namespace orvane::test
