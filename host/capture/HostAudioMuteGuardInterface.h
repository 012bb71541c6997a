#pragma once

namespace orvane {

// The speaker mute guard as the host server uses it.
class HostAudioMuteGuardInterface {
  public:
    virtual ~HostAudioMuteGuardInterface() = default;

    // Forgets every streaming session and brings a muted output back at once
    // (mute off, or the saved volume). Safe when nothing is muted.
    virtual void restoreImmediately() = 0;
};

}  // namespace orvane
