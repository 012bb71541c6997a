#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/api/USBChannelInterface.h"
#include "host/stream/MacLanVideoPacer.h"
#include "host/stream/MediaLink.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// What the sender needs of its session, and nothing more.
struct StreamSenderPorts {
    Runtime& runtime;
    std::shared_ptr<SerialQueue> videoSendQueue;  // the session's video transmit queue
    std::shared_ptr<SerialQueue> mediaQueue;      // audio and cursor datagrams
    // The session's link as it last published it.
    std::shared_ptr<const MediaLinkCell> link;
    // The transport: a USB channel, a single-UDP peer's send, or neither
    // (datagrams then go to the link's UDP target).
    std::shared_ptr<USBChannelInterface> usbChannel{};
    MacLanVideoPacer::RawSend rawSend{};
    // One line to the session's log.
    std::function<void(const std::string& line)> log{};
    // Ends the session with `reason`, keeping its workspace for the grace
    // period.
    std::function<void(const char* reason)> close{};
    // The session, held weakly: work queued for later runs only while it is
    // there.
    std::weak_ptr<const void> session{};
};

}  // namespace orvane
