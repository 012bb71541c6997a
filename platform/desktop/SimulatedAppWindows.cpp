#include "platform/desktop/SimulatedAppWindows.h"

namespace orvane {

namespace {

double mainDisplayHeight(const DesktopModel& model) {
    for (const auto& display : model.displays()) {
        if (display.isMain) return display.bounds.height;
    }
    return 0;
}

}  // namespace

SimulatedAppWindow::SimulatedAppWindow(std::shared_ptr<DesktopModel> model, Rect contentRect, uint32_t styleMask)
    : model_(std::move(model)), styleMask_(styleMask) {
    frame_ = contentRect;
    frame_.height += titleHeight();
    number_ = model_->openWindow({.ownerPid = model_->hostPid(), .isOnScreen = false, .space = 0});
    publishBounds();
}

SimulatedAppWindow::~SimulatedAppWindow() {
    if (model_->window(number_)) model_->closeWindow(number_);
}

void SimulatedAppWindow::setFrame(Rect frame, bool) {
    frame_ = frame;
    publishBounds();
}

Rect SimulatedAppWindow::contentLayoutRect() const {
    return {0, 0, frame_.width, std::max(0.0, frame_.height - titleHeight())};
}

void SimulatedAppWindow::setContentSize(Size size) {
    frame_.width = size.width;
    frame_.height = size.height + titleHeight();
    publishBounds();
}

void SimulatedAppWindow::setStyleMask(uint32_t mask) {
    // The content keeps its place; the frame gains or loses the title bar.
    const double content = frame_.height - titleHeight();
    styleMask_ = mask;
    frame_.height = content + titleHeight();
    publishBounds();
}

void SimulatedAppWindow::setLevel(int32_t level) {
    level_ = level;
    model_->setWindowLayer(number_, level);
}

void SimulatedAppWindow::setTitle(std::string title) {
    title_ = std::move(title);
    model_->setWindowTitle(number_, title_);
}

void SimulatedAppWindow::orderBack() {
    isKey_ = false;
    show();
    model_->lowerWindow(number_);
}

void SimulatedAppWindow::makeKeyAndOrderFront() {
    isKey_ = true;
    show();
    model_->raiseWindow(number_);
}

void SimulatedAppWindow::userClose() {
    if (shouldClose && !shouldClose()) return;
    isVisible_ = false;
    isKey_ = false;
    model_->setWindowOnScreen(number_, false);
}

void SimulatedAppWindow::userResizeContent(Size size) {
    setContentSize(size);
    if (didResize) didResize();
}

void SimulatedAppWindow::publishBounds() {
    const double top = mainDisplayHeight(*model_) - frame_.maxY();
    model_->moveWindow(number_, {frame_.x, top, frame_.width, frame_.height});
}

void SimulatedAppWindow::show() {
    isVisible_ = true;
    model_->setWindowOnScreen(number_, true);
}

std::shared_ptr<AppWindow> SimulatedAppWindows::makeWindow(Rect contentRect, uint32_t styleMask) {
    return std::make_shared<SimulatedAppWindow>(model_, contentRect, styleMask);
}

void SimulatedAppWindows::activateIgnoringOtherApps() {
    ++activations_;
    model_->activateApp(model_->hostPid(), false);
}

}  // namespace orvane
