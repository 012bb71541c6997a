#include <algorithm>
#include <cmath>
#include <limits>

#include "host/capture/WindowCatalog.h"

namespace orvane {

namespace {

// The margins of the usable area and its floor, in points.
constexpr double sideMargin = 8, topMargin = 32, verticalMargins = 80;
constexpr double minimumUsableWidth = 400, minimumUsableHeight = 300;
// The fitted size: a floor on the request, the share of the usable area a
// window may take, and the width small windows grow to.
constexpr double minimumRequestWidth = 320, minimumRequestHeight = 240;
constexpr double usableShare = 0.94, comfortableWidth = 420;
// A title match outweighs 500 points of geometric distance.
constexpr double titleMatchBonus = 500;

}  // namespace

struct WindowCatalog::ResizeJob {
    ResizeRequest request;
    WindowOwnerInfo owner;
    bool calledOnMain = false;
    std::function<void(std::optional<Rect>)> completion;
};

Rect WindowCatalog::usableArea(std::span<const Rect> onlineDisplayBounds, const Rect& mainDisplayBounds,
                               const Rect& windowBounds) {
    const Point centre = windowBounds.centre();
    auto under = std::find_if(onlineDisplayBounds.begin(), onlineDisplayBounds.end(),
                              [&](const Rect& display) { return display.contains(centre); });
    const Rect& display = under != onlineDisplayBounds.end() ? *under : mainDisplayBounds;
    return {display.x + sideMargin, display.y + topMargin, std::max(display.width - 2 * sideMargin, minimumUsableWidth),
            std::max(display.height - verticalMargins, minimumUsableHeight)};
}

Size WindowCatalog::fittedSize(double requestedWidth, double requestedHeight, const Rect& usable) {
    double w = std::max(requestedWidth, minimumRequestWidth);
    double h = std::max(requestedHeight, minimumRequestHeight);
    if (w > usable.width || h > usable.height) {
        w /= 2;
        h /= 2;
    }
    const double s = std::min(usableShare * usable.width / w, usableShare * usable.height / h);
    if (s < 1) {
        w *= s;
        h *= s;
    } else if (w < comfortableWidth && usableShare * usable.height > h) {
        const double grow = std::min(comfortableWidth / w, usableShare * usable.height / h);
        w *= grow;
        h *= grow;
    }
    return {std::floor(w), std::floor(h)};
}

Point WindowCatalog::fittedOrigin(Point current, Size size, const Rect& usable) {
    double x = current.x, y = current.y;
    if (x + size.width > usable.maxX()) x = std::max(usable.maxX() - size.width, usable.x);
    if (y + size.height > usable.maxY()) y = std::max(usable.maxY() - size.height, usable.y);
    return {std::max(x, usable.x), std::max(y, usable.y)};
}

std::optional<size_t> WindowCatalog::matchAccessibilityWindow(const Accessibility& accessibility,
                                                              std::span<const AccessibilityElement> elements,
                                                              uint32_t windowID, const WindowOwnerInfo& owner) {
    if (elements.empty()) return std::nullopt;
    if (accessibility.windowLookupAvailable()) {
        for (size_t i = 0; i < elements.size(); ++i) {
            if (accessibility.windowNumber(elements[i]) == windowID) return i;
        }
    }
    std::optional<size_t> best;
    double bestScore = std::numeric_limits<double>::max();
    for (size_t i = 0; i < elements.size(); ++i) {
        // A position or size that cannot be read counts as zero.
        Point p;
        auto position = accessibility.copyAttributeValue(elements[i], accessibility::positionAttribute);
        if (position && std::holds_alternative<Point>(*position)) p = std::get<Point>(*position);
        Size z;
        auto size = accessibility.copyAttributeValue(elements[i], accessibility::sizeAttribute);
        if (size && std::holds_alternative<Size>(*size)) z = std::get<Size>(*size);
        double score = std::fabs(p.x - owner.bounds.x) + std::fabs(p.y - owner.bounds.y) +
                       std::fabs(z.width - owner.bounds.width) + std::fabs(z.height - owner.bounds.height);
        auto title = accessibility.copyAttributeValue(elements[i], accessibility::titleAttribute);
        if (!owner.title.empty() && title && std::holds_alternative<std::string>(*title) &&
            std::get<std::string>(*title) == owner.title) {
            score -= titleMatchBonus;
        }
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best.value_or(0);  // every score NaN: the first element
}

void WindowCatalog::resizeAndFocusWindow(ResizeRequest request, std::function<void(std::optional<Rect>)> completion) {
    auto owner = windowOwnerInfo(request.windowID);
    if (!owner) {
        queue_->async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    auto job = std::make_shared<ResizeJob>(
        ResizeJob{request, std::move(*owner), mainQueue_->isCurrent(), std::move(completion)});
    // The accessibility steps run where the call came from: the main queue,
    // or else the catalog's queue, never the main queue for a caller off it.
    auto accessibilityQueue = job->calledOnMain ? mainQueue_ : queue_;
    if (!request.focus) {
        accessibilityQueue->async([self = shared_from_this(), job] { self->driveWindow(job); });
        return;
    }
    mainQueue_->async([self = shared_from_this(), job, accessibilityQueue] {
        self->workspace_->activate(job->owner.pid, {.allWindows = true});
        accessibilityQueue->async([self, job] { self->driveWindow(job); });
    });
}

void WindowCatalog::driveWindow(const std::shared_ptr<ResizeJob>& job) {
    const bool ownWindow = job->owner.pid == workspace_->ownPid();
    if (!accessibility_->isProcessTrusted() || (ownWindow && !job->calledOnMain)) {
        finish(job, job->owner.bounds);
        return;
    }
    const auto app = accessibility_->applicationElement(job->owner.pid);
    auto windows = accessibility_->copyAttributeValue(app, accessibility::windowsAttribute);
    const auto* elements = windows ? std::get_if<std::vector<AccessibilityElement>>(&*windows) : nullptr;
    if (elements == nullptr || elements->empty()) {
        finish(job, job->owner.bounds);
        return;
    }
    auto match = matchAccessibilityWindow(*accessibility_, *elements, job->request.windowID, job->owner);
    if (!match) {
        finish(job, job->owner.bounds);
        return;
    }
    const auto& element = (*elements)[*match];
    if (job->request.focus) {
        (void)accessibility_->performAction(element, accessibility::raiseAction);
        (void)accessibility_->setAttributeValue(element, accessibility::mainAttribute, true);
    }
    const bool resizes = job->request.width > 0 && job->request.height > 0;
    if (resizes) {
        if (changeObserver_.willChange)
            changeObserver_.willChange(job->request.windowID, job->owner.pid, job->owner.bounds);
        resizeWindow(*job, element);
    }
    queue_->asyncAfter(resizeSettleWait, [self = shared_from_this(), job] {
        job->completion(self->windowBounds(job->request.windowID).value_or(job->owner.bounds));
    });
    if (resizes && changeObserver_.didChange) {
        queue_->asyncAfter(placedSettleWait, [self = shared_from_this(), windowID = job->request.windowID] {
            if (const auto bounds = self->windowBounds(windowID)) self->changeObserver_.didChange(windowID, *bounds);
        });
    }
}

void WindowCatalog::resizeWindow(const ResizeJob& job, const AccessibilityElement& element) {
    std::vector<Rect> displays;
    for (uint32_t id : windowServer_->onlineDisplays()) {
        if (auto bounds = windowServer_->displayBounds(id)) displays.push_back(*bounds);
    }
    const Rect main = windowServer_->displayBounds(windowServer_->mainDisplayID()).value_or(Rect{});
    const Rect usable = usableArea(displays, main, job.owner.bounds);
    const Size size =
        fittedSize(static_cast<double>(job.request.width), static_cast<double>(job.request.height), usable);
    const Point origin = fittedOrigin(job.owner.bounds.origin(), size, usable);
    (void)accessibility_->setAttributeValue(element, accessibility::positionAttribute, origin);
    (void)accessibility_->setAttributeValue(element, accessibility::sizeAttribute, size);
}

void WindowCatalog::finish(const std::shared_ptr<ResizeJob>& job, std::optional<Rect> bounds) {
    queue_->async([job, bounds] { job->completion(bounds); });
}

}  // namespace orvane
