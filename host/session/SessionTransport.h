#pragma once

#include <memory>
#include <variant>

#include "core/transport/RUDPSession.h"
#include "host/api/USBChannelInterface.h"
#include "host/session/HostSessionFactory.h"
#include "platform/net/StreamConnection.h"

namespace orvane {

// The TCP control connection, with the resolver that pins the fallback UDP
// connection to the machine's physical interface.
struct TcpTransport {
    std::shared_ptr<StreamConnection> connection;
    PhysicalInterfaceResolver physicalInterfaceResolver;
};

// A punched or relayed peer: datagrams go out through `rawSend`, control
// travels as reliable messages of `rudp`.
struct SingleUDPTransport {
    SingleUDPRawSend rawSend;
    std::shared_ptr<RUDPSession> rudp;
};

// A cable-attached device's promoted channel.
struct UsbTransport {
    std::shared_ptr<USBChannelInterface> channel;
};

// Exactly one transport per session, fixed at construction. Operations that
// depend on it test USB first, then single UDP, then TCP.
using SessionTransport = std::variant<TcpTransport, SingleUDPTransport, UsbTransport>;

}  // namespace orvane
