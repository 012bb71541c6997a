#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/Bytes.h"
#include "host/server/USBMuxChannel.h"
#include "host/server/USBMuxWatcher.h"
#include "platform/net/StreamConnector.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The USB door: the one watcher of the USB daemon, replaced on every open,
// and the hand-over of a channel whose client spoke first. Making a session
// of that channel is the owner's, on the owner's queue; a channel that
// arrives when the owner is gone is closed. Without a daemon socket there is
// no door. open() and close() run on the owner's queue.
class USBDoor : public std::enable_shared_from_this<USBDoor> {
  public:
    struct Dependencies {
        Runtime& runtime;
        // Where promoted channels are handed over.
        std::shared_ptr<SerialQueue> queue;
        // The USB daemon's socket; none: no door.
        std::shared_ptr<StreamConnector> connector;
        std::string hostID;
        uint16_t devicePort = 0;
        USBMuxWatcher::Params params{};
        std::function<void(const std::string& line)> log;
        // A channel promoted by its first control frame, with that frame; on
        // the queue. Absent: the channel is closed.
        std::function<void(std::shared_ptr<USBMuxChannel> channel, Bytes initialControlPayload)> onPromoted;
    };

    static constexpr std::string_view goneReason = "Host server gone";

    explicit USBDoor(Dependencies dependencies);

    // Replaces any watcher with a new one announcing `hostName`.
    void open(std::string hostName);
    // Stops and drops the watcher.
    void close();
    bool isOpen() const { return watcher_ != nullptr; }

  private:
    void promoted(std::shared_ptr<USBMuxChannel> channel, Bytes payload);

    const Dependencies dependencies_;
    std::shared_ptr<USBMuxWatcher> watcher_;  // on the queue
};

}  // namespace orvane
