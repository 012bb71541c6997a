#pragma once

#include <string>

namespace orvane {

// The speaker mute guard as the host server and the sessions use it.
class HostAudioMuteGuardInterface {
  public:
    virtual ~HostAudioMuteGuardInterface() = default;

    // Whether the session `sessionID` streams audio now; the machine's own
    // output stays muted while any session does. Idempotent.
    virtual void setStreamingAudioActive(bool active, const std::string& sessionID) = 0;

    // Forgets every streaming session and brings a muted output back at once
    // (mute off, or the saved volume). Safe when nothing is muted.
    virtual void restoreImmediately() = 0;
};

}  // namespace orvane
