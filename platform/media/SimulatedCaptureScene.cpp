#include "platform/media/SimulatedCaptureScene.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane {

namespace {

constexpr std::array<uint32_t, 8> colourBars = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                                0xBF00BF, 0xBF0000, 0x0000BF, 0x101010};

}  // namespace

bool SimulatedCaptureScene::buildDisplay(const DesktopModel& model, const DisplayContentFilter& filter,
                                         const StreamConfiguration& configuration, RenderScene& out) {
    auto display = model.display(filter.display.displayID);
    if (!display || !display->isOnline) return false;
    out.area = display->bounds;
    if (configuration.sourceRect && configuration.sourceRect->width > 0 && configuration.sourceRect->height > 0) {
        const Rect& source = *configuration.sourceRect;
        out.area = {display->bounds.x + source.x, display->bounds.y + source.y, source.width, source.height};
    }
    out.backgroundRGB = display->backgroundRGB;
    model.visibleWindows(visible_);
    for (const auto& window : visible_) {
        const auto& excluded = filter.excludedWindowIDs;
        if (std::find(excluded.begin(), excluded.end(), window.number) != excluded.end()) continue;
        if (window.bounds.intersection(out.area).width <= 0) continue;
        out.layers.push_back({window.bounds, window.colorRGB});
    }
    return true;
}

bool SimulatedCaptureScene::buildWindow(const DesktopModel& model, const WindowContentFilter& filter,
                                        RenderScene& out) {
    auto window = model.window(filter.window.windowID);
    if (!window || !window->isOnScreen || window->isMinimised) return false;
    out.area = window->bounds;
    out.backgroundRGB = window->colorRGB;
    return true;
}

void SimulatedCaptureScene::addTestPattern(RenderScene& out) {
    out.layers.clear();
    const double barWidth = out.area.width / static_cast<double>(colourBars.size());
    for (size_t i = 0; i < colourBars.size(); ++i) {
        out.layers.push_back(
            {{out.area.x + barWidth * static_cast<double>(i), out.area.y, barWidth, out.area.height}, colourBars[i]});
    }
}

void SimulatedCaptureScene::addMarker(double timeSeconds, RenderScene& out) {
    const double travel = std::max(1.0, out.area.width - markerSize);
    const double x = std::fmod(std::max(0.0, timeSeconds) * markerPointsPerSecond, travel);
    out.layers.insert(out.layers.begin(), {{out.area.x + x, out.area.y, markerSize, markerSize}, 0xFFFFFF});
}

bool SimulatedCaptureScene::build(const DesktopModel& model, const ContentFilter& filter,
                                  const StreamConfiguration& configuration, SimulatedCaptureContent content,
                                  double timeSeconds, RenderScene& out) {
    out.layers.clear();
    const bool found = std::holds_alternative<DisplayContentFilter>(filter)
                           ? buildDisplay(model, std::get<DisplayContentFilter>(filter), configuration, out)
                           : buildWindow(model, std::get<WindowContentFilter>(filter), out);
    if (!found) return false;
    if (content == SimulatedCaptureContent::testPattern) addTestPattern(out);
    addMarker(timeSeconds, out);
    return true;
}

double SimulatedCaptureScene::refreshRateHz(const DesktopModel& model, const ContentFilter& filter) {
    if (const auto* display = std::get_if<DisplayContentFilter>(&filter)) {
        auto found = model.display(display->display.displayID);
        return found ? found->mode.refreshRateHz : fallbackRefreshRateHz;
    }
    auto window = model.window(std::get<WindowContentFilter>(filter).window.windowID);
    if (!window) return fallbackRefreshRateHz;
    for (const auto& display : model.displays()) {
        if (display.isOnline && display.bounds.contains(window->bounds.centre())) return display.mode.refreshRateHz;
    }
    return fallbackRefreshRateHz;
}

}  // namespace orvane
