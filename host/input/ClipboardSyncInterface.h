#pragma once

namespace orvane {

// A session's own pasteboard monitor as the session's lifecycle uses it: one
// per session, made with the session.
class ClipboardSyncInterface {
  public:
    virtual ~ClipboardSyncInterface() = default;

    virtual void start() = 0;
    // Stopping twice does nothing.
    virtual void stop() = 0;
};

}  // namespace orvane
