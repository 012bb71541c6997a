#pragma once

#include <memory>

#include "platform/desktop/ScreenList.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/x11/X11Displays.h"

namespace orvane {

// The screens of an X screen: one per monitor, framed in the framework's
// flipped space (origin at the main monitor's bottom-left). The visible frame
// is the monitor less what the window manager keeps off limits: its part of
// the current desktop's _NET_WORKAREA (the whole monitor without one).
class X11ScreenList final : public ScreenList {
  public:
    X11ScreenList(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Displays> displays,
                  std::shared_ptr<SerialQueue> mainQueue);

    std::vector<ScreenDescription> screens() const override;

  private:
    std::optional<Rect> workArea() const;

    std::shared_ptr<X11Connection> connection_;
    std::shared_ptr<X11Displays> displays_;
    std::shared_ptr<SerialQueue> mainQueue_;
};

}  // namespace orvane
