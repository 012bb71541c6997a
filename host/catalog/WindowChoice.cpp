#include "host/catalog/WindowChoice.h"

#include <algorithm>

#include "core/common/TextUtilities.h"
#include "host/catalog/StagingGeometry.h"

namespace orvane {
namespace {

constexpr double plausibleMinimumWidth = 160;
constexpr double plausibleMinimumHeight = 120;
constexpr double surfaceMinimumWidth = 1400;
constexpr double surfaceMinimumHeight = 800;

bool plausible(const WindowFacts& window) { return WindowChoice::isPlausibleAppWindow(window.frame, window.title); }

bool notExcluded(const WindowFacts& window, std::optional<uint32_t> excluding) {
    return !excluding || window.number != excluding;
}

void removeAll(std::string& text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

const std::array<std::string_view, 25> WindowChoice::freshWindowTable = {"com.apple.safari",
                                                                         "com.google.chrome",
                                                                         "company.thebrowser.browser",
                                                                         "com.microsoft.edgemac",
                                                                         "com.brave.browser",
                                                                         "org.mozilla.firefox",
                                                                         "com.operasoftware.opera",
                                                                         "com.vivaldi.vivaldi",
                                                                         "com.kagi.kagimacos",
                                                                         "com.google.antigravity",
                                                                         "com.microsoft.vscode",
                                                                         "com.todesktop.230313mzl4w4u92",
                                                                         "dev.zed.zed",
                                                                         "com.sublimetext.",
                                                                         "com.apple.dt.xcode",
                                                                         "com.apple.textedit",
                                                                         "md.obsidian",
                                                                         "com.apple.terminal",
                                                                         "com.googlecode.iterm2",
                                                                         "dev.warp.warp-stable",
                                                                         "com.mitchellh.ghostty",
                                                                         "net.kovidgoyal.kitty",
                                                                         "org.alacritty",
                                                                         "com.apple.finder",
                                                                         "com.apple.preview"};

const std::array<std::string_view, 5> WindowChoice::newWindowMenuTitles = {"file", "shell", "window", "文件", "窗口"};

const std::array<std::string_view, 8> WindowChoice::newWindowCommandTitles = {
    "new window", "new finder window", "new browser window", "new empty window",
    "新建窗口",   "新建访达窗口",      "新建浏览器窗口",     "新建空白窗口"};

bool WindowChoice::isPlausibleAppWindow(const std::optional<Rect>& frame, std::string_view title) {
    if (!frame) return true;
    if (frame->width < plausibleMinimumWidth || frame->height < plausibleMinimumHeight) return false;
    if (!trimmedWhitespaceAndNewlines(title).empty()) return true;
    if (frame->x != 0 || frame->y != 0) return true;
    return !(frame->width >= surfaceMinimumWidth && frame->height >= surfaceMinimumHeight);
}

std::optional<AccessibilityElement> WindowChoice::chooseAppWindow(std::span<const WindowFacts> windows,
                                                                  const std::optional<WindowFacts>& mainWindow,
                                                                  std::optional<uint32_t> preferred,
                                                                  std::optional<uint32_t> excluding,
                                                                  const std::optional<Rect>& stage) {
    std::vector<WindowFacts> candidates;
    std::ranges::copy_if(windows, std::back_inserter(candidates), plausible);
    if (candidates.empty()) candidates.assign(windows.begin(), windows.end());

    auto first = [&](auto predicate) -> std::optional<AccessibilityElement> {
        auto found = std::ranges::find_if(candidates, predicate);
        if (found == candidates.end()) return std::nullopt;
        return found->element;
    };
    if (preferred) {
        if (auto found = first([&](const WindowFacts& w) { return w.number == preferred; })) return found;
    }
    if (stage) {
        auto onStage = first([&](const WindowFacts& w) {
            return notExcluded(w, excluding) && w.isStandardOrTitled() && w.frame &&
                   StagingGeometry::isMostlyInside(*w.frame, *stage);
        });
        if (onStage) return onStage;
    }
    if (mainWindow && notExcluded(*mainWindow, excluding) && plausible(*mainWindow) &&
        mainWindow->isStandardOrTitled()) {
        return mainWindow->element;
    }
    if (auto found = first([](const WindowFacts& w) { return w.isStandardOrTitled() && !w.isMinimised; })) {
        return found;
    }
    if (auto found = first([](const WindowFacts& w) { return w.isStandardOrTitled(); })) return found;
    if (!candidates.empty()) return candidates.front().element;
    return std::nullopt;
}

std::optional<AccessibilityElement> WindowChoice::findWindowOnStage(std::span<const WindowFacts> windows,
                                                                    std::optional<uint32_t> excluding,
                                                                    const Rect& stage) {
    for (const auto& window : windows) {
        if (notExcluded(window, excluding) && window.frame && StagingGeometry::isMostlyInside(*window.frame, stage)) {
            return window.element;
        }
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> WindowChoice::findParkedWindow(bool windowOnStageFound,
                                                                   std::span<const uint32_t> parkedWindowIDs,
                                                                   std::optional<uint32_t> excluding,
                                                                   std::span<const WindowFacts> windows) {
    if (windowOnStageFound) return std::nullopt;
    for (auto parked = parkedWindowIDs.rbegin(); parked != parkedWindowIDs.rend(); ++parked) {
        if (excluding == *parked) continue;
        auto found = std::ranges::find_if(windows, [&](const WindowFacts& w) { return w.number == *parked; });
        if (found != windows.end()) return found->element;
    }
    return std::nullopt;
}

std::optional<AccessibilityElement> WindowChoice::findNewWindow(std::span<const WindowFacts> windows,
                                                                const std::set<uint32_t>& known,
                                                                std::optional<uint32_t> excluding) {
    for (const auto& window : windows) {
        if (!plausible(window) || !window.number || *window.number == 0) continue;
        if (known.contains(*window.number) || excluding == window.number) continue;
        return window.element;
    }
    return std::nullopt;
}

std::vector<WindowFacts> WindowChoice::windowsExcludingNumber(std::span<const WindowFacts> windows, uint32_t number) {
    std::vector<WindowFacts> kept;
    std::ranges::copy_if(windows, std::back_inserter(kept), [&](const WindowFacts& w) { return w.number != number; });
    return kept;
}

bool WindowChoice::prefersFreshWindow(std::string_view bundleID) {
    const std::string lower = asciiLowercased(bundleID);
    return std::ranges::any_of(freshWindowTable,
                               [&](std::string_view entry) { return std::string_view(lower).starts_with(entry); });
}

std::string WindowChoice::normalizedMenuTitle(std::string_view title) {
    std::string text(trimmedWhitespaceAndNewlines(title));
    removeAll(text, "\u2026");
    removeAll(text, "...");
    return asciiLowercased(trimmedWhitespaceAndNewlines(text));
}

bool WindowChoice::isNewWindowCommand(std::string_view title) {
    const std::string name = normalizedMenuTitle(title);
    return !name.empty() && std::ranges::find(newWindowCommandTitles, name) != newWindowCommandTitles.end();
}

std::vector<size_t> WindowChoice::menuSearchOrder(std::span<const std::string> menuTitles) {
    const size_t count = std::min(menuTitles.size(), searchedMenuCount);
    std::vector<size_t> first;
    std::vector<size_t> rest;
    for (size_t index = 0; index < count; ++index) {
        const std::string lower = asciiLowercased(trimmedWhitespaceAndNewlines(menuTitles[index]));
        const bool preferred = std::ranges::find(newWindowMenuTitles, lower) != newWindowMenuTitles.end();
        (preferred ? first : rest).push_back(index);
    }
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

}  // namespace orvane
