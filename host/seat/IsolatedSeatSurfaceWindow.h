#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/seat/SeatMachineView.h"
#include "platform/desktop/AppWindows.h"
#include "platform/desktop/ScreenList.h"

namespace orvane {

// The window that holds the guest machine's view, in one of two modes: the
// hidden capture surface (borderless, the guest's size in points, behind
// everything just under the desktop icons, on every space, deaf to the mouse)
// that the host captures, and the preview window (titled, closable,
// resizable, centred) in which the local user watches and drives the guest.
// Closing the preview only returns it to the hidden mode. It decides sizes
// and window settings; what is attached and when the preview shows is the
// seat manager's business.
//
// Main queue only; the callbacks run synchronously inside the operation that
// triggers them.
class IsolatedSeatSurfaceWindow {
  public:
    static constexpr std::string_view hiddenTitle = "Orvane 独立席位 Mac";
    static constexpr std::string_view previewTitle = "Orvane 独立席位 Mac（预览窗口 · 关闭后即享 1:1 满血超清无干扰）";
    static constexpr uint32_t hiddenCollectionBehavior =
        AppWindow::canJoinAllSpaces | AppWindow::stationary | AppWindow::ignoresCycle;                          // 81
    static constexpr uint32_t previewCollectionBehavior = AppWindow::managed | AppWindow::participatesInCycle;  // 36
    static constexpr uint32_t previewStyleMask =
        AppWindow::titled | AppWindow::closable | AppWindow::miniaturizable | AppWindow::resizable;  // 15

    struct Parts {
        std::shared_ptr<AppWindows> appWindows;
        std::shared_ptr<ScreenList> screens;
    };

    IsolatedSeatSurfaceWindow(Parts parts, Size initialPixelSize, double scaleFactor);
    // The window's delegate calls hold this object's address.
    IsolatedSeatSurfaceWindow(const IsolatedSeatSurfaceWindow&) = delete;
    IsolatedSeatSurfaceWindow& operator=(const IsolatedSeatSurfaceWindow&) = delete;

    // The hidden surface's frame for a guest size: the size in points of the
    // main (else first) screen's scale, shrunk to fit the screen, at least
    // 320 × 240, at the screen's origin.
    static Rect hiddenFrame(Size pixelSize, const std::vector<ScreenDescription>& screens);
    // The preview's content size for a guest size: at most 92 % of the
    // visible frame (less 32 points of height), never above the natural size.
    static Size previewContentSize(Size pixelSize, const std::vector<ScreenDescription>& screens);

    SeatMachineView& vmView() { return vmView_; }
    AppWindow& window() { return *window_; }
    bool isPreviewVisible() const { return isPreviewVisible_; }
    Size guestPixelSize() const { return guestPixelSize_; }
    double guestScaleFactor() const { return guestScaleFactor_; }
    bool canBecomeKey() const { return isPreviewVisible_; }
    bool canBecomeMain() const { return isPreviewVisible_; }

    // Called with the new state after every change of mode.
    std::function<void(bool visible)> onPreviewVisibilityChanged;
    // Called when the captured window's size or crop may have changed.
    std::function<void()> onCaptureGeometryChanged;

    // Attaches the machine to the view (none detaches it) and re-establishes
    // the current mode.
    void attach(std::shared_ptr<GuestMachineInterface> machine);
    void setPreviewVisible(bool visible);
    void updateGuestGeometry(int64_t pixelWidth, int64_t pixelHeight, double scaleFactor);
    // The window's number, 0 when it has none.
    uint32_t captureWindowID() const;
    // The content below the title bar while the preview shows, measured from
    // the window's top; none in hidden mode (the whole window is captured).
    std::optional<Rect> captureContentSourceRect() const;
    // The hidden mode's settings, frame and view frame, ordered to the back.
    void applyHiddenMode();

  private:
    void applyPreviewMode();
    void applyHiddenFrame();
    void bringFront();
    bool shouldClose();
    void didResize();

    const Parts parts_;
    SeatMachineView vmView_;
    std::shared_ptr<AppWindow> window_;
    bool isPreviewVisible_ = false;
    Size guestPixelSize_{2420, 1668};
    double guestScaleFactor_ = 2;
};

}  // namespace orvane
