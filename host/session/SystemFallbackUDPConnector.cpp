#include "host/session/SystemFallbackUDPConnector.h"

#include "core/common/Log.h"
#include "platform/net/PinnedUdpConnection.h"

namespace orvane {

namespace {

const Logger logger{"Session"};

}  // namespace

FallbackUDPConnectionMaker systemFallbackUDPConnector(NetIo& io, std::string localAddress) {
    return [&io, localAddress = std::move(localAddress)](
               const FallbackUDPRequest& request, std::shared_ptr<SerialQueue> queue) -> std::shared_ptr<UdpFlow> {
        auto made = PinnedUdpConnection::makeConnected(io, {request.host, request.port}, request.requiredInterface,
                                                       localAddress);
        if (!made) {
            logger.warning("No fallback UDP connection to {}:{}: {}", request.host, request.port,
                           message(made.error()));
            return nullptr;
        }
        (*made)->start(std::move(queue));
        return std::move(*made);
    };
}

}  // namespace orvane
