#pragma once

#include <functional>
#include <memory>

#include "host/capture/AudioEncoder.h"
#include "host/capture/CursorTracker.h"
#include "host/capture/ScreenCaptureEngine.h"
#include "host/capture/VideoEncoder.h"
#include "host/capture/VirtualDisplayWindowMagnet.h"
#include "host/stream/RotationTrace.h"
#include "host/stream/StreamSender.h"

namespace orvane {

// The media engines one session owns, made for it by the host program.
struct LiveStreamEngines {
    std::shared_ptr<ScreenCaptureEngine> captureEngine;
    std::shared_ptr<VideoEncoder> videoEncoder;
    std::shared_ptr<AudioEncoder> audioEncoder;
    std::shared_ptr<CursorTracker> cursorTracker;
    // The capture service's screen-recording preflight; absent: allowed.
    std::function<bool()> hasScreenRecordingPermission{};
    // Optional: without it nothing is pulled onto a staged display.
    std::shared_ptr<VirtualDisplayWindowMagnet> windowMagnet{};

    // What one session's engines are made from: the desktop's capture
    // service, window server and cursor, and the machine's codecs.
    struct Parts {
        Runtime& runtime;
        std::shared_ptr<ScreenCapture> screenCapture;
        std::shared_ptr<const WindowServer> windowServer;
        std::shared_ptr<const CursorSource> cursorSource;
        std::shared_ptr<CompressionSessionFactory> compressionSessions;
        std::shared_ptr<AudioConverterFactory> audioConverters;
        std::shared_ptr<NightShiftColorFilterInterface> nightShiftFilter{};  // optional
        // The window magnet's: the catalog that moves the windows it pulls,
        // and the desktop's workspace and accessibility it judges them by.
        // Optional; with a catalog the other two must be given as well.
        std::shared_ptr<AppCatalogInterface> appCatalog{};
        std::shared_ptr<const Workspace> workspace{};
        std::shared_ptr<const Accessibility> accessibility{};
    };
    // A fresh set of engines; each starts nothing. A window magnet comes
    // with them when the parts name a catalog.
    static LiveStreamEngines make(const Parts& parts);
};

// One session's media path, the one owner of its engines: the capture
// engine, the video and audio encoders, the cursor tracker, the sender with
// its pacers, and the rotation trace. It wires the per-frame path among them
// (the capture engine feeding the encoder directly, the encoded frame to the
// sender, captured audio to the audio encoder and on to the sender, cursor
// reports to the sender), so that a frame never passes through the session.
// What needs the session's state (capture bounds, capture errors, the stream
// jobs) is the stream controller's, which holds this object.
class StreamMedia : public std::enable_shared_from_this<StreamMedia> {
    struct Passkey {};

  public:
    // `ports` are the sender's; their session, held weakly, also bounds the
    // frame path's handlers.
    static std::shared_ptr<StreamMedia> create(LiveStreamEngines engines, StreamSenderPorts ports,
                                               std::shared_ptr<RotationTrace> trace);
    StreamMedia(Passkey, LiveStreamEngines engines, StreamSenderPorts ports, std::shared_ptr<RotationTrace> trace);

    // Installs the frame path's handlers on the engines: the capture feeds
    // the encoder while the encoder lives; every other handler runs only
    // while this object and its session live, so nothing encoded reaches the
    // sender of a gone session.
    void wireFramePath();

    const LiveStreamEngines& engines() const { return engines_; }
    const std::shared_ptr<StreamSender>& sender() const { return sender_; }
    const std::shared_ptr<RotationTrace>& trace() const { return trace_; }

  private:
    void handleEncodedVideoFrame(EncodedVideoFrame frame);

    const LiveStreamEngines engines_;
    const std::weak_ptr<const void> session_;
    const std::shared_ptr<StreamSender> sender_;
    const std::shared_ptr<RotationTrace> trace_;
};

}  // namespace orvane
