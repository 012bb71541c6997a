#include "host/seat/IsolatedSeatSurfaceWindow.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

const ScreenDescription* mainScreen(const std::vector<ScreenDescription>& screens) {
    // The framework lists the main screen first.
    return screens.empty() ? nullptr : &screens.front();
}

double screenScale(const ScreenDescription* screen) { return screen ? std::max(screen->backingScaleFactor, 1.0) : 2.0; }

}  // namespace

IsolatedSeatSurfaceWindow::IsolatedSeatSurfaceWindow(Parts parts, Size initialPixelSize, double scaleFactor)
    : parts_(std::move(parts)), guestPixelSize_(initialPixelSize), guestScaleFactor_(std::max(scaleFactor, 1.0)) {
    const Rect frame = hiddenFrame(guestPixelSize_, parts_.screens->screens());
    vmView_.frame = {0, 0, frame.width, frame.height};
    window_ = parts_.appWindows->makeWindow(frame, AppWindow::borderless);
    window_->shouldClose = [this] { return shouldClose(); };
    window_->didResize = [this] { didResize(); };
    window_->setHasShadow(false);
    window_->setTitle(std::string(hiddenTitle));
    applyHiddenMode();
}

Rect IsolatedSeatSurfaceWindow::hiddenFrame(Size pixelSize, const std::vector<ScreenDescription>& screens) {
    const auto* screen = mainScreen(screens);
    const double scale = screenScale(screen);
    const Rect screenFrame = screen ? screen->frame : Rect{0, 0, 1920, 1080};
    double width = pixelSize.width / scale;
    double height = pixelSize.height / scale;
    const double widthLimit = std::max(screenFrame.width, 640.0);
    const double heightLimit = std::max(screenFrame.height, 480.0);
    if (width > widthLimit || height > heightLimit) {
        const double byWidth = width < 1 ? widthLimit : widthLimit / width;
        const double byHeight = height < 1 ? heightLimit : heightLimit / height;
        const double factor = std::min(byWidth, byHeight);
        width *= factor;
        height *= factor;
    }
    return {screenFrame.x, screenFrame.y, std::max(std::round(width), 320.0), std::max(std::round(height), 240.0)};
}

Size IsolatedSeatSurfaceWindow::previewContentSize(Size pixelSize, const std::vector<ScreenDescription>& screens) {
    const auto* screen = mainScreen(screens);
    const Rect visible = screen ? screen->visibleFrame : Rect{0, 0, 1440, 900};
    const double aspect = pixelSize.width / std::max(pixelSize.height, 1.0);
    const double natural = pixelSize.width / screenScale(screen);
    const double widthLimit = 0.92 * visible.width;
    double heightLimit = 0.92 * visible.height - 32;
    if (heightLimit < 360) heightLimit = 360;
    double width = std::min(widthLimit, natural);
    double height = width / aspect;
    if (height > heightLimit) {
        height = heightLimit;
        width = aspect * height;
    }
    return {std::round(width), std::round(height)};
}

void IsolatedSeatSurfaceWindow::attach(std::shared_ptr<GuestMachineInterface> machine) {
    vmView_.virtualMachine = std::move(machine);
    if (!vmView_.virtualMachine) return;
    vmView_.isFirstResponder = true;
    if (isPreviewVisible_) {
        window_->makeKeyAndOrderFront();
    } else {
        applyHiddenMode();
    }
}

void IsolatedSeatSurfaceWindow::setPreviewVisible(bool visible) {
    if (visible == isPreviewVisible_) {
        if (visible) bringFront();
        return;
    }
    isPreviewVisible_ = visible;
    if (visible) {
        applyPreviewMode();
    } else {
        applyHiddenMode();
    }
    if (onPreviewVisibilityChanged) onPreviewVisibilityChanged(visible);
    if (onCaptureGeometryChanged) onCaptureGeometryChanged();
}

void IsolatedSeatSurfaceWindow::updateGuestGeometry(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor) {
    guestPixelSize_ = {static_cast<double>(std::max<int64_t>(pixelWidth, 640)),
                       static_cast<double>(std::max<int64_t>(pixelHeight, 480))};
    guestScaleFactor_ = std::max(scaleFactor, 1.0);
    if (isPreviewVisible_) {
        const double height = window_->contentLayoutRect().height;
        const double width = height * guestPixelSize_.width / std::max(guestPixelSize_.height, 1.0);
        window_->setContentSize({std::round(width), std::round(height)});
        window_->setContentAspectRatio(guestPixelSize_);
        vmView_.frame = {0, 0, std::round(width), std::round(height)};
    } else {
        applyHiddenFrame();
    }
    if (onCaptureGeometryChanged) onCaptureGeometryChanged();
}

uint32_t IsolatedSeatSurfaceWindow::captureWindowID() const {
    const int64_t number = window_->windowNumber();
    return number > 0 ? static_cast<uint32_t>(number) : 0;
}

std::optional<Rect> IsolatedSeatSurfaceWindow::captureContentSourceRect() const {
    if (!isPreviewVisible_) return std::nullopt;
    const Rect frame = window_->frame();
    const Rect content = window_->contentLayoutRect();
    const double title = std::max(0.0, frame.height - content.height);
    if (content.height < 100 || title <= 1 || frame.width < 100) return std::nullopt;
    return Rect{0, title, frame.width, content.height};
}

void IsolatedSeatSurfaceWindow::applyHiddenMode() {
    vmView_.capturesSystemKeys = false;
    window_->setStyleMask(AppWindow::borderless);
    window_->setHasShadow(false);
    window_->setIgnoresMouseEvents(true);
    window_->setLevel(AppWindow::desktopIconLevel - 1);
    window_->setCollectionBehavior(hiddenCollectionBehavior);
    applyHiddenFrame();
}

void IsolatedSeatSurfaceWindow::applyHiddenFrame() {
    const Rect frame = hiddenFrame(guestPixelSize_, parts_.screens->screens());
    window_->setFrame(frame, true);
    vmView_.frame = {0, 0, frame.width, frame.height};
    window_->orderBack();
}

void IsolatedSeatSurfaceWindow::applyPreviewMode() {
    vmView_.capturesSystemKeys = true;
    window_->setStyleMask(previewStyleMask);
    window_->setHasShadow(true);
    window_->setIgnoresMouseEvents(false);
    window_->setLevel(AppWindow::normalLevel);
    window_->setCollectionBehavior(previewCollectionBehavior);
    window_->setTitle(std::string(previewTitle));
    const auto screens = parts_.screens->screens();
    const Size content = previewContentSize(guestPixelSize_, screens);
    window_->setContentSize(content);
    vmView_.frame = {0, 0, content.width, content.height};
    const Rect visible = screens.empty() ? Rect{0, 0, 1440, 900} : screens.front().visibleFrame;
    Rect frame = window_->frame();
    frame.x = std::round(visible.x + visible.width / 2 - frame.width / 2);
    frame.y = std::round(visible.y + visible.height / 2 - frame.height / 2);
    window_->setFrame(frame, true);
    window_->setContentAspectRatio(guestPixelSize_);
    bringFront();
}

void IsolatedSeatSurfaceWindow::bringFront() {
    window_->makeKeyAndOrderFront();
    parts_.appWindows->activateIgnoringOtherApps();
}

bool IsolatedSeatSurfaceWindow::shouldClose() {
    // The user's close returns the window to its capture role; it is never closed.
    if (isPreviewVisible_) setPreviewVisible(false);
    return false;
}

void IsolatedSeatSurfaceWindow::didResize() {
    if (!isPreviewVisible_) return;
    const Rect content = window_->contentLayoutRect();
    vmView_.frame = {0, 0, content.width, content.height};
    if (onCaptureGeometryChanged) onCaptureGeometryChanged();
}

}  // namespace orvane
