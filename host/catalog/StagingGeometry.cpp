#include "host/catalog/StagingGeometry.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

constexpr double moveKeepsSizeMinimumWidth = 180;
constexpr double moveKeepsSizeMinimumHeight = 120;
constexpr double rememberMinimumWidth = 200;
constexpr double rememberMinimumHeight = 160;
constexpr double visibleMinimumWidth = 80;
constexpr double visibleMinimumHeight = 60;
constexpr double smallWindowWidth = 560;
constexpr double smallWindowHeight = 500;
constexpr double displayMatchTolerance = 8;
constexpr double splitMinimumRatio = 0.3;
constexpr double splitMaximumRatio = 0.7;
constexpr double splitMinimumSide = 240;

}  // namespace

bool StagingGeometry::takesStagedWindows(const Rect& bounds) {
    return bounds.width >= minimumTargetWidth && bounds.height >= minimumTargetHeight;
}

std::optional<Rect> StagingGeometry::stageRect(const Rect& target) {
    if (!takesStagedWindows(target)) return std::nullopt;
    const double inset = std::clamp(target.height * topInsetShare, 0.0, maximumTopInset);
    return Rect{target.x, target.y + inset, std::max(target.width, minimumStageWidth),
                std::max(target.height - inset, minimumStageHeight)};
}

Rect StagingGeometry::clampToMainDisplay(const Rect& frame, const Rect& d) {
    // Left 8, right 8, top 32 (below the menu bar), bottom 40 (above the Dock).
    const double width = std::max(std::min(frame.width, d.width - 16), 320.0);
    const double height = std::max(std::min(frame.height, d.height - 72), 240.0);
    const double x = std::min(std::max(frame.x, d.x + 8), std::max(d.maxX() - width - 8, d.x + 8));
    const double y = std::min(std::max(frame.y, d.y + 32), std::max(d.maxY() - height - 40, d.y + 32));
    return {std::floor(x), std::floor(y), std::floor(width), std::floor(height)};
}

Rect StagingGeometry::defaultFrame(const Rect& d) {
    const double width = std::min(d.width - 80, std::max(d.width * 0.72, 960.0));
    const double height = std::min(d.height - 110, std::max(d.height * 0.78, 680.0));
    return {d.x + std::floor((d.width - width) / 2), d.y + 48, std::floor(width), std::floor(height)};
}

Rect StagingGeometry::frameToRemember(const std::optional<Rect>& current, const Rect& target, const Rect& main) {
    if (current && current->width >= rememberMinimumWidth && current->height >= rememberMinimumHeight &&
        !(shareInside(*current, target) > mostlyInsideShare)) {
        return clampToMainDisplay(*current, main);
    }
    return defaultFrame(main);
}

double StagingGeometry::shareInside(const Rect& rect, const Rect& bounds) {
    const Rect overlap = rect.intersection(bounds);
    const double area = overlap.width * overlap.height;
    if (!(area > 0)) return 0;
    return area / std::max(rect.width * rect.height, 1.0);
}

bool StagingGeometry::isMostlyInside(const Rect& rect, const Rect& bounds) {
    return rect.width >= mostlyInsideMinimumWidth && rect.height >= mostlyInsideMinimumHeight &&
           shareInside(rect, bounds) >= mostlyInsideShare;
}

Rect StagingGeometry::moveTargetFrame(const std::optional<Rect>& current, const Rect& stage) {
    if (!current || !(current->width >= moveKeepsSizeMinimumWidth && current->height >= moveKeepsSizeMinimumHeight)) {
        return stage;
    }
    const double width = std::floor(std::min(current->width, stage.width));
    const double height = std::floor(std::min(current->height, stage.height));
    return {std::floor(stage.x + std::max((stage.width - width) / 2, 0.0)),
            std::floor(stage.y + std::max((stage.height - height) / 2, 0.0)), width, height};
}

bool StagingGeometry::showsOnAnyDisplay(const Rect& frame, std::span<const Rect> displays) {
    return std::any_of(displays.begin(), displays.end(), [&](const Rect& display) {
        const Rect overlap = frame.intersection(display);
        return overlap.width >= visibleMinimumWidth && overlap.height >= visibleMinimumHeight;
    });
}

bool StagingGeometry::fitsStageAsSmallWindow(const Rect& frame, const Rect& stage) {
    return frame.width <= stage.width && frame.height <= stage.height &&
           (frame.width < smallWindowWidth || frame.height < smallWindowHeight);
}

std::optional<Rect> StagingGeometry::matchingDisplay(std::span<const Rect> displays, const Rect& target) {
    for (const Rect& display : displays) {
        if (std::abs(display.x - target.x) <= displayMatchTolerance &&
            std::abs(display.y - target.y) <= displayMatchTolerance &&
            std::abs(display.width - target.width) <= displayMatchTolerance) {
            return display;
        }
    }
    return std::nullopt;
}

std::optional<Rect> StagingGeometry::belowTopInset(const Rect& bounds) {
    if (!takesStagedWindows(bounds)) return std::nullopt;
    const double inset = std::clamp(bounds.height * topInsetShare, 0.0, maximumTopInset);
    return Rect{bounds.x, bounds.y + inset, bounds.width, bounds.height - inset};
}

Rect StagingGeometry::centredOnStage(const Size& size, const Rect& stage) {
    return {std::floor(stage.x + std::max(0.0, (stage.width - size.width) / 2)),
            std::floor(stage.y + std::max(0.0, (stage.height - size.height) / 2)), size.width, size.height};
}

StagingGeometry::SplitHalves StagingGeometry::splitHalves(const Rect& target, double ratio) {
    const double inset = std::clamp(target.height * topInsetShare, 0.0, maximumTopInset);
    const double share =
        std::isnan(ratio) ? splitMaximumRatio : std::clamp(ratio, splitMinimumRatio, splitMaximumRatio);
    const double leftWidth = std::floor(target.width * share);
    const double height = std::max(target.height - inset, splitMinimumSide);
    return {.left = {target.x, target.y + inset, std::max(leftWidth, splitMinimumSide), height},
            .right = {target.x + leftWidth, target.y + inset, std::max(target.width - leftWidth, splitMinimumSide),
                      height}};
}

}  // namespace orvane
