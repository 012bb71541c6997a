#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "platform/net/NetError.h"
#include "platform/net/StreamConnection.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// Opens outgoing stream connections to one fixed peer (the USB daemon's
// socket, a test's in-memory daemon). Each connect() is independent.
//
// The completion runs once on `queue`: with a connection that is connected
// but idle (its taker sets the state handler and starts it, usually on the
// same queue), or with why it could not be opened. Any thread.
class StreamConnector {
  public:
    using Completion = std::function<void(std::expected<std::shared_ptr<StreamConnection>, NetError> connection)>;

    virtual ~StreamConnector() = default;
    virtual void connect(std::shared_ptr<SerialQueue> queue, Completion completion) = 0;
};

}  // namespace orvane
