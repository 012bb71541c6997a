#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host/session/LifecycleRole.h"
#include "host/session/QueuesRole.h"
#include "host/session/SessionServices.h"
#include "host/session/TransportRole.h"
#include "host/stream/VirtualWorkspaceClosePolicy.h"

namespace orvane {

// Ends a session, once. close() detaches every engine the session drove,
// releases what the client still holds pressed, stops the session's timers,
// pacers and transport, hands the virtual workspace to the disposal job with
// the effective policy, and tells the owner last. notifyReplacedAndClose()
// silences the session at once when another client takes the host over,
// tells its client who did, and closes it shortly afterwards leaving the
// workspace to the successor.
//
// The effective policy: a displaced session always hands its workspace off;
// a grace period becomes an immediate teardown when the client had asked to
// stop streaming. The reason goes to the owner and the log, never to the
// client.
//
// Any thread; the guard and the hand-over of timers, connections and
// callbacks happen under the state lock, every callback after it. It
// reaches its session through its roles, the engines and services, and the
// control channel's deadline through its Links.
class SessionCloser {
  public:
    static constexpr std::string_view deinitReason = "deinit";
    static constexpr std::string_view replacedReasonPrefix = "Replaced by ";
    // How long a replaced client gets to read sessionReplaced.
    static constexpr std::chrono::milliseconds usbReplacementDelay{50};
    static constexpr std::chrono::milliseconds singleUDPReplacementDelay{120};
    static constexpr std::chrono::milliseconds tcpReplacementDelayAfterSend{40};
    static constexpr std::chrono::milliseconds tcpReplacementFallback{220};
    // The capture stop a replaced session waits for on its stream executor.
    static constexpr std::chrono::seconds captureStopDeadline{5};

    struct Parts {
        LifecycleRole& lifecycle;         // the state record, the owner, the session's name
        QueuesRole& queues;               // where the steps wait and connections are cancelled; the stream executor
        TransportRole& transport;         // what is stopped, and the replaced TCP client's notice
        SessionEngines& engines;          // what close detaches; the stream's locks never inside lendState
        const SessionServices& services;  // the fence, the mute guard and the isolated seat it resets
    };
    struct Links {
        // See ControlChannel::endHandshakeDeadline; required.
        std::function<void()> endHandshakeDeadline;
    };

    SessionCloser(Parts parts, Links links);

    // Runs its body once; later calls return at once and notify nobody.
    void close(std::string reason, VirtualWorkspaceClosePolicy policy, bool notifyDisconnected);
    void notifyReplacedAndClose(std::string byDeviceName);

  private:
    void sendReplacementAndClose(const std::string& byDeviceName);
    void scheduleReplacedClose(const std::string& byDeviceName, std::chrono::nanoseconds delay);

    const Parts parts_;
    const Links links_;
};

}  // namespace orvane
