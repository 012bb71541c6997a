#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/Geometry.h"

namespace orvane {

// One window of our own process, in the application framework's terms. Its
// frame is in screen space: origin at the bottom-left corner of the main
// screen, y growing upwards (as ScreenDescription's frames). Content sits
// below a title bar of `titleBarHeight` points when the style is titled.
//
// It belongs to the user-interface thread: every member runs on the main
// queue, and the delegate calls come there, synchronously, from the user's
// close and resize.
class AppWindow {
  public:
    // Style mask bits; borderless is none of them.
    static constexpr uint32_t borderless = 0;
    static constexpr uint32_t titled = 1;
    static constexpr uint32_t closable = 2;
    static constexpr uint32_t miniaturizable = 4;
    static constexpr uint32_t resizable = 8;
    static constexpr double titleBarHeight = 28;

    // Window levels: normal windows at 0; the level just under the desktop
    // icons keeps a window behind every other window of every app.
    static constexpr int32_t normalLevel = 0;
    // The base level plus 1 (the minimum), plus 20 (desktop), plus 20 (icons).
    static constexpr int32_t desktopIconLevel = -2147483607;

    // Collection behaviour bits as the framework numbers them.
    static constexpr uint32_t canJoinAllSpaces = 1;
    static constexpr uint32_t managed = 4;
    static constexpr uint32_t stationary = 16;
    static constexpr uint32_t participatesInCycle = 32;
    static constexpr uint32_t ignoresCycle = 64;

    virtual ~AppWindow() = default;

    // The window server's number of this window; 0 when it has none.
    virtual int64_t windowNumber() const = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(Rect frame, bool display) = 0;
    // The content area in window coordinates (origin bottom left): the whole
    // frame less the title bar.
    virtual Rect contentLayoutRect() const = 0;
    // Resizes the frame so its content gets this size; the origin stays.
    virtual void setContentSize(Size size) = 0;
    // Keeps the user's resizing of the content at this width-to-height ratio.
    virtual void setContentAspectRatio(Size ratio) = 0;
    virtual uint32_t styleMask() const = 0;
    virtual void setStyleMask(uint32_t mask) = 0;
    virtual void setHasShadow(bool shadow) = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual int32_t level() const = 0;
    virtual void setLevel(int32_t level) = 0;
    virtual void setCollectionBehavior(uint32_t behaviour) = 0;
    virtual const std::string& title() const = 0;
    virtual void setTitle(std::string title) = 0;
    // Behind every other window of its level, or key and in front of them.
    virtual void orderBack() = 0;
    virtual void makeKeyAndOrderFront() = 0;

    // Delegate calls. `shouldClose` answers whether the user's close goes
    // ahead (the window is hidden then); unset, it does. `didResize` follows
    // the user's resize.
    std::function<bool()> shouldClose;
    std::function<void()> didResize;
};

// The windows of our own process: making one, and bringing our application
// to the front. Main queue only.
class AppWindows {
  public:
    virtual ~AppWindows() = default;

    // A window placed with its content at `contentRect`, ordered out (not on
    // screen) until it is ordered back or front.
    virtual std::shared_ptr<AppWindow> makeWindow(Rect contentRect, uint32_t styleMask) = 0;
    // Makes our application the active one, ignoring the others.
    virtual void activateIgnoringOtherApps() = 0;
};

}  // namespace orvane
