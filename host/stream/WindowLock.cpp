#include "host/stream/WindowLock.h"

#include <algorithm>
#include <utility>

#include "core/common/TextUtilities.h"

namespace orvane {

WindowLock::WindowLock(Parts parts)
    : clock_(parts.runtime.clock()),
      anchors_(std::move(parts.anchors)),
      rail_(std::move(parts.rail)),
      windowCatalog_(std::move(parts.windowCatalog)),
      workspace_(std::move(parts.workspace)),
      eventPoster_(std::move(parts.eventPoster)),
      restoreQueue_(parts.runtime.makeQueue("com.vardel.orvane.windowlock.restore")) {}

bool WindowLock::noPhysicalInputSince(const InterferenceReading& reading) {
    const double elapsed = std::max(0.0, reading.nowUptime - reading.anchorUptime);
    return elapsed < reading.secondsSinceLeftMouseDown && elapsed < reading.secondsSinceKeyDown;
}

bool WindowLock::nothingInterfered(const InterferenceReading& reading) {
    return reading.currentFocusSequence == reading.anchorFocusSequence && noPhysicalInputSince(reading);
}

std::optional<OVRailWindowItem> WindowLock::reconnectAnchorWindow(std::chrono::seconds maxAge) {
    return anchors_->reconnectAnchorWindow(maxAge);
}

void WindowLock::restoreLockedWindowIfDrifted(const OVRailWindowItem& anchor, std::chrono::nanoseconds anchorUptime,
                                              uint64_t focusSequence, const std::function<bool()>& isStillWanted) {
    if (isStillWanted && !isStillWanted()) return;
    if (!nothingInterfered(reading(anchorUptime, focusSequence))) return;
    rail_->restoreFrontmostWindowIfDrifted(anchor);
}

bool WindowLock::noPhysicalInputSince(std::chrono::nanoseconds anchorUptime) const {
    return noPhysicalInputSince(reading(anchorUptime, 0));
}

WindowLock::InterferenceReading WindowLock::reading(std::chrono::nanoseconds anchorUptime,
                                                    uint64_t anchorFocusSequence) const {
    return {.anchorFocusSequence = anchorFocusSequence,
            .currentFocusSequence = rail_->currentFocusSequence(),
            .anchorUptime = std::chrono::duration<double>(anchorUptime).count(),
            .nowUptime = clock_.uptimeSeconds(),
            .secondsSinceLeftMouseDown = eventPoster_->secondsSinceLastEvent(SystemEventType::leftMouseDown),
            .secondsSinceKeyDown = eventPoster_->secondsSinceLastEvent(SystemEventType::keyDown)};
}

std::optional<OVRailWindowItem> WindowLock::resolveWindowLockTarget(std::optional<std::string_view> bundleID,
                                                                    std::optional<uint32_t> windowID,
                                                                    bool allowCachedFallback) {
    const auto cached = anchors_->staleReconnectAnchor();
    const std::string_view bundle = bundleID ? trimmedWhitespaceAndNewlines(*bundleID) : std::string_view();
    const uint32_t number = windowID.value_or(0);
    const auto fallback = [&]() -> std::optional<OVRailWindowItem> {
        return allowCachedFallback ? cached : std::nullopt;
    };
    if (number == 0 && bundle.empty()) return fallback();

    // Asked outside the cache's lock: an enumeration asks every app.
    const auto items = rail_->enumerateRealRailWindowsWithCGIDs().items;
    if (number != 0) {
        const auto listed =
            std::ranges::find_if(items, [number](const OVRailWindowItem& item) { return item.windowNumber == number; });
        if (listed != items.end()) return *listed;
        if (cached && cached->windowNumber == number) return cached;
        if (auto elsewhere = windowOnAnySpace(number, bundle)) return elsewhere;
    }
    if (bundle.empty()) return fallback();

    const auto sameApp = [bundle](const OVRailWindowItem& item) { return item.bundleID == bundle; };
    const auto numbered = std::ranges::find_if(
        items, [&](const OVRailWindowItem& item) { return sameApp(item) && item.windowNumber > 0; });
    if (numbered != items.end()) return *numbered;
    const auto any = std::ranges::find_if(items, sameApp);
    if (any != items.end()) return *any;
    if (cached && sameApp(*cached)) return cached;
    // The file manager always runs; its window-less process is no anchor.
    if (bundle != finderBundleID) {
        if (auto app = runningAppWithoutWindow(bundle)) return app;
    }
    return fallback();
}

// A window the rail does not list (on another space, say), as the window
// server knows it, while its app runs.
std::optional<OVRailWindowItem> WindowLock::windowOnAnySpace(uint32_t number, std::string_view bundle) const {
    if (!windowCatalog_) return std::nullopt;
    const auto owner = windowCatalog_->windowOwnerInfo(number);
    if (!owner) return std::nullopt;
    const auto app = workspace_->runningApplication(owner->pid);
    if (!app || app->isTerminated) return std::nullopt;
    OVRailWindowItem item{.id = "wid:" + std::to_string(number),
                          .windowNumber = number,
                          .pid = owner->pid,
                          .bundleID = app->bundleIdentifier.value_or(std::string(bundle)),
                          .frame = {owner->bounds.x, owner->bounds.y, owner->bounds.width, owner->bounds.height},
                          .isOnScreen = true};
    item.appName = app->localizedName.value_or(item.bundleID);
    item.title = item.appName;
    return item;
}

std::optional<OVRailWindowItem> WindowLock::runningAppWithoutWindow(std::string_view bundle) const {
    for (const auto& app : workspace_->runningApplications(bundle)) {
        if (app.isTerminated) continue;
        const std::string name = app.localizedName.value_or(std::string(bundle));
        return OVRailWindowItem{.id = "pid:" + std::to_string(app.pid) + ":main",
                                .windowNumber = 0,
                                .pid = app.pid,
                                .appName = name,
                                .bundleID = std::string(bundle),
                                .title = name,
                                .isOnScreen = true};
    }
    return std::nullopt;
}

std::string windowLockLogField(std::string_view text, size_t maxBytes) {
    std::string field;
    size_t at = 0;
    while (at < text.size()) {
        // One character at a time: a UTF-8 lead byte and its continuations.
        size_t length = 1;
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
        const std::string unit = escapeControlCharacters(text.substr(at, length));
        if (field.size() + unit.size() > maxBytes) break;
        field += unit;
        at += length;
    }
    return field;
}

}  // namespace orvane
