#pragma once

#include <vector>

#include "platform/desktop/DesktopModel.h"
#include "platform/media/FrameRenderer.h"
#include "platform/media/ShareableContent.h"
#include "platform/media/SimulatedCaptureHooks.h"
#include "platform/media/StreamConfiguration.h"

namespace orvane {

// Works out what one frame of a simulated capture shows, from the desktop
// model as it is at that moment.
//
// A display filter shows the display (or the configuration's source
// rectangle of it) with its background and the visible windows in z-order,
// less the excluded ones; a window filter shows the window alone. Over
// either runs a 32-point white marker along the top edge, 240 points a
// second, so that consecutive frames differ. Test-pattern content replaces
// the desktop by eight vertical colour bars over the same area.
class SimulatedCaptureScene {
  public:
    static constexpr double markerSize = 32;
    static constexpr double markerPointsPerSecond = 240;
    static constexpr double fallbackRefreshRateHz = 60;

    // Fills `out` (reusing its storage) for the moment `timeSeconds`; false
    // when the captured display or window is gone, offline or hidden.
    bool build(const DesktopModel& model, const ContentFilter& filter, const StreamConfiguration& configuration,
               SimulatedCaptureContent content, double timeSeconds, RenderScene& out);

    // The refresh rate of the display showing the filter's content: the
    // display itself, or the display under the window's centre; 60 Hz when
    // there is none.
    static double refreshRateHz(const DesktopModel& model, const ContentFilter& filter);

  private:
    bool buildDisplay(const DesktopModel& model, const DisplayContentFilter& filter,
                      const StreamConfiguration& configuration, RenderScene& out);
    static bool buildWindow(const DesktopModel& model, const WindowContentFilter& filter, RenderScene& out);
    static void addTestPattern(RenderScene& out);
    static void addMarker(double timeSeconds, RenderScene& out);

    std::vector<VisibleWindow> visible_;
};

}  // namespace orvane
