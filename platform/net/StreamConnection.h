#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Bytes.h"
#include "platform/net/NetEndpoint.h"
#include "platform/net/NetError.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// One ordered byte stream to a peer: an accepted TCP connection, or a
// Unix-domain connection to the USB daemon (StreamConnector). It decides nothing about
// what the bytes mean; framing belongs to its user.
//
// Life: made by a listener (or a connector) and idle until start(queue). Set
// the state handler before start(); setting it afterwards is a programming
// error (its queue reads it unlocked), and cancel() is what removes it. Every completion and state report runs on
// that queue, one at a time, and none starts after cancel() has returned.
// cancel() closes the connection and is silent: pending receives and sends
// are dropped without a completion. Handlers must not hold their own
// connection strongly; cancel() releases them.
//
// receive() and send() may be called from any thread, before or after start;
// they act once started.
class StreamConnection {
  public:
    using StateHandler = std::function<void(const NetState& state)>;
    // `content` holds at least the minimum asked for, unless the stream ended
    // (`isComplete`: the peer closed its side, nothing follows) or failed
    // (`error`). An ended stream may still hand over a last short piece.
    using ReceiveCompletion = std::function<void(Bytes content, bool isComplete, const std::optional<NetError>& error)>;
    using SendCompletion = std::function<void(const std::optional<NetError>& error)>;

    virtual ~StreamConnection() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    // Reports `ready` (or `failed`) on `queue`.
    virtual void start(std::shared_ptr<SerialQueue> queue) = 0;

    // Asks for between `minimumBytes` (at least 1) and `maximumBytes` bytes.
    // One receive at a time: asking again before the completion ran is a
    // programming error.
    virtual void receive(size_t minimumBytes, size_t maximumBytes, ReceiveCompletion completion) = 0;

    // Queues `bytes` behind earlier sends; `completion` (optional) runs once
    // they were handed to the system, or with the error that stopped them.
    virtual void send(Bytes bytes, SendCompletion completion) = 0;
    // send() of `head` followed by `body` as one piece in one gather write:
    // a large body (a whole video frame) goes out behind its small frame
    // header without being copied next to it. True when all of it was handed
    // to the system at once, on the caller's thread: `completion` is then
    // dropped uncalled, so that a sender of many frames pays no hand-off to
    // the queue for each one that is already gone. False: `completion` runs
    // as send()'s does.
    virtual bool sendGathered(Bytes head, Bytes body, SendCompletion completion) = 0;

    virtual void cancel() = 0;

    // Lets a started connection go to a new user, which sets its own state
    // handler and calls start() with its own queue as on a new connection
    // (ready is reported again there); bytes not yet received stay in the
    // stream for it. Call it on the current queue, with no receive
    // outstanding; a state report that comes before the new start() is
    // dropped (a failure still ends the new user's first receive).
    virtual void handOver() = 0;

    virtual const NetEndpoint& remoteEndpoint() const = 0;
    // The name of the local interface the connection runs over ("eth0",
    // "lo"); nothing when it cannot be told.
    virtual std::optional<std::string> pathInterfaceName() const = 0;
};

}  // namespace orvane
