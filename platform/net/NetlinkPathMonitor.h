#pragma once

#include <asio.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/HandlerQueue.h"
#include "platform/net/NetContext.h"
#include "platform/net/PathMonitor.h"

namespace orvane {

// PathMonitor on a routing netlink socket: a dump of the links at start, then
// the kernel's link and address notifications. The socket is opened by
// start(), in the network namespace of the calling thread, and everything the
// monitor reports comes through that socket.
class NetlinkPathMonitor final : public PathMonitor, public std::enable_shared_from_this<NetlinkPathMonitor> {
  public:
    explicit NetlinkPathMonitor(std::shared_ptr<NetContext> context);
    ~NetlinkPathMonitor() override;

    void setUpdateHandler(UpdateHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    void cancel() override;

  private:
    struct Link {
        std::string name;
        uint32_t flags = 0;
        uint16_t hardwareType = 0;
    };

    void requestLinkDump();
    void armRead();
    void readReady();
    // Applies one read's messages; true when the path or an address changed.
    bool apply(const uint8_t* data, size_t length);
    NetworkPath currentPath() const;

    const std::shared_ptr<NetContext> context_;  // first: destroyed after the descriptor
    asio::strand<asio::io_context::executor_type> strand_;
    asio::posix::stream_descriptor descriptor_;  // used on the strand only
    HandlerQueue handlers_;
    UpdateHandler onUpdate_;

    // On the strand only.
    std::map<uint32_t, Link> links_;
    uint32_t dumpSequence_ = 0;
    bool dumpDone_ = false;
    std::vector<uint8_t> buffer_;
};

}  // namespace orvane
