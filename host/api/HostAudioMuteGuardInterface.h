#pragma once

#include <string_view>

namespace orvane {

// The speaker mute guard as the host server and the sessions use it.
class HostAudioMuteGuardInterface {
  public:
    virtual ~HostAudioMuteGuardInterface() = default;

    // A session starts or stops streaming audio: the first streaming session
    // silences the Mac's output, the last one to stop gives its sound back.
    virtual void setStreamingAudioActive(bool active, std::string_view sessionID) = 0;

    // Forgets every streaming session and brings a muted output back at once
    // (mute off, or the saved volume). Safe when nothing is muted.
    virtual void restoreImmediately() = 0;
};

}  // namespace orvane
