#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop/CursorSource.h"
#include "platform/x11/X11Displays.h"

namespace orvane {

// The pointer and cursor of an X screen: the pointer from QueryPointer, the
// cursor's picture and hot spot from XFixes. One image object stands for one
// cursor serial, so that an unchanged cursor reads as the very same image;
// the last few serials are kept. Without XFixes there is no current cursor
// (callers then take the arrow).
class X11CursorSource final : public CursorSource {
  public:
    // How many cursor serials keep their image.
    static constexpr size_t keptSerials = 32;

    X11CursorSource(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays);

    std::optional<Point> pointerLocation() const override;
    std::optional<SystemCursor> currentSystemCursor() const override;
    SystemCursor arrowCursor() const override;

  private:
    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    bool hasXFixes_ = false;
    mutable std::mutex mutex_;
    mutable std::map<uint32_t, SystemCursor> bySerial_;
};

}  // namespace orvane
