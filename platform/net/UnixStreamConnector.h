#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/net/StreamConnector.h"

namespace orvane {

class NetContext;

struct UnixStreamConnectorOptions {
    std::string path;  // the listening socket, e.g. "/var/run/usbmuxd"
    // SO_SNDBUF and SO_RCVBUF of every connection; 0 keeps the system's.
    // 4 MiB lets a whole video frame sit in the kernel while the device reads.
    size_t socketBufferBytes = 0;
};

// Connects to a Unix-domain stream socket on a NetIo context. A path that does
// not fit a socket address fails like a refused connect.
class UnixStreamConnector final : public StreamConnector, public std::enable_shared_from_this<UnixStreamConnector> {
  public:
    UnixStreamConnector(std::shared_ptr<NetContext> context, UnixStreamConnectorOptions options);

    void connect(std::shared_ptr<SerialQueue> queue, Completion completion) override;

  private:
    const std::shared_ptr<NetContext> context_;
    const UnixStreamConnectorOptions options_;
};

}  // namespace orvane
