#pragma once

// The UDP reply path's session, with no session behind it: its state record
// under the fake's own lock, the transport and path inspector the test
// gives it, a recording stream controller, and every datagram a pinned
// connection hands on recorded. Its queues run on the test's runtime.

#include <memory>
#include <utility>
#include <vector>

#include "host/session/UdpReplyPath.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/session/support/FakeSessionState.h"
#include "tests/host/session/support/SessionEngineFakes.h"

namespace orvane::testing {

class FakeUdpReplyPathPort final : public WithFakeSessionState<UdpReplyPathPort>,
                                   public std::enable_shared_from_this<FakeUdpReplyPathPort> {
  public:
    using Received = std::pair<Bytes, std::shared_ptr<UdpFlow>>;
    static constexpr uint16_t hostMediaPort = 9471;

    static std::shared_ptr<FakeUdpReplyPathPort> make(Runtime& runtime, EventLog& log, SessionTransport transport,
                                                      std::shared_ptr<UdpPathInspector> inspector) {
        return std::make_shared<FakeUdpReplyPathPort>(runtime, log, std::move(transport), std::move(inspector));
    }
    FakeUdpReplyPathPort(Runtime& runtime, EventLog& log, SessionTransport transport,
                         std::shared_ptr<UdpPathInspector> inspector)
        : streamController(log, lifecycleCell, linkCell),
          media_(runtime.makeQueue("media")),
          videoSend_(runtime.makeQueue("videotx")),
          transport_(std::move(transport)),
          inspector_(std::move(inspector)) {}

    std::weak_ptr<UdpReplyPathPort> weakSession() override { return weak_from_this(); }
    const std::shared_ptr<SerialQueue>& mediaQueue() const override { return media_; }
    const std::shared_ptr<SerialQueue>& videoSendQueue() const override { return videoSend_; }
    const SessionTransport& transport() const override { return transport_; }
    const std::shared_ptr<UdpPathInspector>& udpPathInspector() const override { return inspector_; }
    uint16_t mediaPort() const override { return hostMediaPort; }
    void handleIncomingUDP(ByteView datagram, const std::shared_ptr<UdpFlow>& from) override {
        received_.add({Bytes(datagram.begin(), datagram.end()), from});
    }
    StreamController& stream() override { return streamController; }

    std::vector<Received> received() const { return received_.all(); }

    RecordingStreamController streamController;

  private:
    const std::shared_ptr<SerialQueue> media_;
    const std::shared_ptr<SerialQueue> videoSend_;
    const SessionTransport transport_;
    const std::shared_ptr<UdpPathInspector> inspector_;
    Recorded<Received> received_;
};

}  // namespace orvane::testing
