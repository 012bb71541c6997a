#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/Bytes.h"
#include "core/control/ControlMessage.h"
#include "core/control/NetworkPathKind.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/api/USBChannelInterface.h"
#include "host/session/HostSessionInterface.h"
#include "platform/net/NetworkPath.h"
#include "platform/net/StreamConnection.h"

namespace orvane {

// What the server hands every new session, read under its state lock just
// before the session is made, so that a concurrent pairing-key reset gives
// each session one consistent secret. The components every session shares
// (displays, catalogs, fence, mute guard, night shift) belong to the factory.
struct HostSessionContext {
    std::string hostName{};
    std::string secretKeyBase64{};  // the pairing secret; never logged
    uint16_t mediaPort = 0;
    std::shared_ptr<IsolatedSeatManagerInterface> isolatedSeatManager{};
};

// Maps an interface name to the physical interface of that name, or nothing.
using PhysicalInterfaceResolver = std::function<std::optional<NetworkInterface>(std::string_view name)>;

// Sends one datagram to a single-UDP peer; the caller decides the address on
// each call. False when it could not be sent.
using SingleUDPRawSend = std::function<bool(ByteView datagram)>;

// A TCP connection's hello that the server's gate checked (its nonce used
// up), with the bytes that followed it on the connection: the session goes on
// from the hello and reads those bytes before any others.
struct AdmittedHello {
    ControlMessage::Hello hello;
    Bytes following{};
};

// Makes sessions, one per transport. Nothing a session does starts before the
// server calls start() (or the USB start) on it.
class HostSessionFactory {
  public:
    virtual ~HostSessionFactory() = default;

    // For an accepted TCP control connection; the session takes the client's
    // address and path from the connection. The server hands over only
    // connections whose hello passed its gate (`admitted`); without one the
    // session reads and checks the hello itself.
    virtual std::shared_ptr<HostSessionInterface> makeControlSession(std::shared_ptr<StreamConnection> connection,
                                                                     std::optional<AdmittedHello> admitted,
                                                                     const HostSessionContext& context,
                                                                     PhysicalInterfaceResolver resolver) = 0;
    // For a punched or relayed peer of the punch port, reached only through `send`.
    virtual std::shared_ptr<HostSessionInterface> makeSingleUDPSession(SingleUDPRawSend send, std::string remoteIP,
                                                                       NetworkPathKind path,
                                                                       const HostSessionContext& context) = 0;
    // For a USB channel promoted by its first control frame.
    virtual std::shared_ptr<HostSessionInterface> makeUSBSession(std::shared_ptr<USBChannelInterface> channel,
                                                                 const HostSessionContext& context) = 0;
};

}  // namespace orvane
