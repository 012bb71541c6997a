#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/PulseAudioCapture.h"
#include "platform/desktop/Workspace.h"
#include "platform/media/ScreenCapture.h"
#include "platform/runtime/Runtime.h"
#include "platform/x11/X11Displays.h"
#include "platform/x11/X11WindowServer.h"

namespace orvane {

// The screen-capture service of an X screen. X asks no permission to read
// the screen, so access is always granted. The shareable content is the
// monitors and the window list's windows with the apps that own them, named
// as the workspace names them; each stream grabs over a connection of its
// own (X11CaptureStream), and records the desktop's sound through PulseAudio
// when it has an audio output.
class X11ScreenCapture final : public ScreenCapture {
  public:
    struct Parts {
        Runtime& runtime;
        std::string display;  // empty: DISPLAY
        std::shared_ptr<X11Displays> displays;
        std::shared_ptr<X11WindowServer> windowServer;
        // Who owns each window; none: apps are bare pids.
        std::shared_ptr<const Workspace> workspace{};
        // Where the desktop's sound comes from; none: streams carry no sound.
        std::optional<PulseAudioCaptureOptions> sound{};
    };

    explicit X11ScreenCapture(Parts parts);

    bool preflightAccess() const override { return true; }
    bool requestAccess() override { return true; }
    void shareableContent(ShareableContentQuery query, std::shared_ptr<SerialQueue> queue,
                          ContentCompletion completion) override;
    std::shared_ptr<CaptureStream> makeStream(ContentFilter filter, StreamConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;

    ShareableContent currentContent(ShareableContentQuery query) const;

  private:
    Runtime& runtime_;
    const std::string display_;
    std::shared_ptr<X11Displays> displays_;
    std::shared_ptr<X11WindowServer> windowServer_;
    std::shared_ptr<const Workspace> workspace_;
    const std::optional<PulseAudioCaptureOptions> sound_;
};

}  // namespace orvane
