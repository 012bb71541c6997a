#pragma once

#include <memory>

#include "platform/net/TcpConnector.h"

namespace orvane {

class NetContext;

// TcpConnector on a NetIo context: resolves the host, connects to its
// addresses in turn, and reports the socket's errno when none opens.
class AsioTcpConnector final : public TcpConnector {
  public:
    explicit AsioTcpConnector(std::shared_ptr<NetContext> context);

    std::shared_ptr<TcpConnectAttempt> connect(std::string host, uint16_t port, std::shared_ptr<SerialQueue> queue,
                                               Completion completion) override;

  private:
    const std::shared_ptr<NetContext> context_;
};

}  // namespace orvane
