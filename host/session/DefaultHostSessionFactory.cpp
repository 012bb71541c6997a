#include "host/session/DefaultHostSessionFactory.h"

#include <fmt/format.h>

#include "core/common/Log.h"
#include "host/session/HostSession.h"

namespace orvane {

namespace {

const Logger logger{"Session"};

}  // namespace

DefaultHostSessionFactory::DefaultHostSessionFactory(Runtime& runtime, SessionServices services,
                                                     SessionEngineMakers makers)
    : runtime_(runtime),
      services_(std::move(services)),
      makers_(std::move(makers)),
      backgroundExecutor_(
          std::make_shared<SerialAsyncExecutor>(runtime, "com.vardel.orvane.session.background",
                                                [](const std::string& line) { logger.warning("{}", line); })) {
    // A factory without every engine would hand out sessions that silently
    // do nothing; that is a wiring fault, caught before the first client.
    ORVANE_CHECK(makers_.hasEveryEngine()) << "a session factory needs a maker for every engine";
}

SessionCore::Options DefaultHostSessionFactory::options(SessionTransport transport,
                                                        const HostSessionContext& context) const {
    auto services = services_;
    // The seat manager is read with the rest of the context, at the moment
    // the session is made.
    services.isolatedSeatManager = context.isolatedSeatManager;
    return {
        .runtime = runtime_,
        .transport = std::move(transport),
        .context = context,
        .services = std::move(services),
        .makers = makers_,
        .backgroundExecutor = backgroundExecutor_,
    };
}

std::shared_ptr<HostSessionInterface> DefaultHostSessionFactory::makeControlSession(
    std::shared_ptr<StreamConnection> connection, std::optional<AdmittedHello> admitted,
    const HostSessionContext& context, PhysicalInterfaceResolver resolver) {
    // The listener hands out mapped or zoned forms; the client's address is
    // the cleaned one, and its path follows from it.
    const auto& remote = connection->remoteEndpoint();
    auto made =
        options(TcpTransport{.connection = connection, .physicalInterfaceResolver = std::move(resolver)}, context);
    if (!remote.address.empty()) {
        auto classified = classifyRemoteHost(remote.address);
        made.clientRemoteIP = std::move(classified.ip);
        made.activePath = classified.path;
    }
    made.admittedHello = std::move(admitted);
    return HostSession::create(std::move(made));
}

std::shared_ptr<HostSessionInterface> DefaultHostSessionFactory::makeSingleUDPSession(
    SingleUDPRawSend send, std::string remoteIP, NetworkPathKind path, const HostSessionContext& context) {
    auto made = options(SingleUDPTransport{.rawSend = std::move(send), .rudp = RUDPSession::create(runtime_)}, context);
    made.clientRemoteIP = std::move(remoteIP);
    made.activePath = path;
    return HostSession::create(std::move(made));
}

std::shared_ptr<HostSessionInterface> DefaultHostSessionFactory::makeUSBSession(
    std::shared_ptr<USBChannelInterface> channel, const HostSessionContext& context) {
    auto made = options(UsbTransport{.channel = channel}, context);
    made.clientRemoteIP = fmt::format("usb-{}", channel->deviceID());
    made.activePath = NetworkPathKind::usbDirect;
    return HostSession::create(std::move(made));
}

}  // namespace orvane
