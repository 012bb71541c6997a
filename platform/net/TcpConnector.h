#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/SerialQueue.h"

namespace orvane {

// How one TCP connection attempt ended.
struct TcpConnectOutcome {
    enum class Kind { ready, failed, cancelled };
    Kind kind = Kind::ready;
    // For `failed`: the socket's errno (ECONNREFUSED, EHOSTUNREACH...), or 0
    // when the attempt failed outside the socket (a name that did not
    // resolve).
    int errorNumber = 0;

    static TcpConnectOutcome ready() { return {}; }
    static TcpConnectOutcome failed(int errorNumber) { return {Kind::failed, errorNumber}; }
    static TcpConnectOutcome cancelled() { return {Kind::cancelled, 0}; }
    friend bool operator==(const TcpConnectOutcome&, const TcpConnectOutcome&) = default;
};

// An attempt in flight. cancel() may come from any thread: the completion
// then reports `cancelled`, unless it already ran.
class TcpConnectAttempt {
  public:
    virtual ~TcpConnectAttempt() = default;
    virtual void cancel() = 0;
};

// Opens TCP connections only to see whether, and how fast, they open: the
// path prober's measurement. A connection that opens is closed again at
// once; nothing is sent.
//
// The completion runs exactly once, on `queue`. `host` is an address
// literal (IPv6 without brackets, optionally with a zone) or a name.
class TcpConnector {
  public:
    using Completion = std::function<void(TcpConnectOutcome outcome)>;

    virtual ~TcpConnector() = default;
    virtual std::shared_ptr<TcpConnectAttempt> connect(std::string host, uint16_t port,
                                                       std::shared_ptr<SerialQueue> queue, Completion completion) = 0;
};

}  // namespace orvane
