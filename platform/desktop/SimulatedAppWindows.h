#pragma once

#include <memory>
#include <string>

#include "platform/desktop/AppWindows.h"
#include "platform/desktop/DesktopModel.h"

namespace orvane {

// A window of the host's own process on the simulated desktop. It keeps what
// the framework would (style, shadow, level, behaviour, aspect) and joins
// the window server's list as a window owned by the host's pid, at its level
// as layer, its frame flipped into the list's top-left space. Tests read the
// settings back and script the user's close and resize.
class SimulatedAppWindow final : public AppWindow {
  public:
    SimulatedAppWindow(std::shared_ptr<DesktopModel> model, Rect contentRect, uint32_t styleMask);
    ~SimulatedAppWindow() override;

    int64_t windowNumber() const override { return number_; }
    Rect frame() const override { return frame_; }
    void setFrame(Rect frame, bool display) override;
    Rect contentLayoutRect() const override;
    void setContentSize(Size size) override;
    void setContentAspectRatio(Size ratio) override { aspectRatio_ = ratio; }
    uint32_t styleMask() const override { return styleMask_; }
    void setStyleMask(uint32_t mask) override;
    void setHasShadow(bool shadow) override { hasShadow_ = shadow; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouseEvents_ = ignores; }
    int32_t level() const override { return level_; }
    void setLevel(int32_t level) override;
    void setCollectionBehavior(uint32_t behaviour) override { collectionBehavior_ = behaviour; }
    const std::string& title() const override { return title_; }
    void setTitle(std::string title) override;
    void orderBack() override;
    void makeKeyAndOrderFront() override;

    // What a test reads back.
    bool hasShadow() const { return hasShadow_; }
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    uint32_t collectionBehavior() const { return collectionBehavior_; }
    Size contentAspectRatio() const { return aspectRatio_; }
    bool isKey() const { return isKey_; }
    bool isVisible() const { return isVisible_; }

    // The user's close button: asks the delegate; hides the window when it agrees.
    void userClose();
    // The user drags the frame to give the content this size.
    void userResizeContent(Size size);

  private:
    double titleHeight() const { return (styleMask_ & titled) != 0 ? titleBarHeight : 0; }
    void publishBounds();
    void show();

    const std::shared_ptr<DesktopModel> model_;
    uint32_t number_ = 0;
    Rect frame_{};
    uint32_t styleMask_ = borderless;
    bool hasShadow_ = true;
    bool ignoresMouseEvents_ = false;
    int32_t level_ = normalLevel;
    uint32_t collectionBehavior_ = 0;
    std::string title_;
    Size aspectRatio_{};
    bool isKey_ = false;
    bool isVisible_ = false;
};

class SimulatedAppWindows final : public AppWindows {
  public:
    explicit SimulatedAppWindows(std::shared_ptr<DesktopModel> model) : model_(std::move(model)) {}

    std::shared_ptr<AppWindow> makeWindow(Rect contentRect, uint32_t styleMask) override;
    void activateIgnoringOtherApps() override;

    int activations() const { return activations_; }

  private:
    const std::shared_ptr<DesktopModel> model_;
    int activations_ = 0;
};

}  // namespace orvane
