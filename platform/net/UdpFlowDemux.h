#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/common/Bytes.h"
#include "platform/net/DatagramQueue.h"
#include "platform/net/HandlerQueue.h"
#include "platform/net/UdpFlow.h"
#include "platform/net/UdpPeerAddress.h"

namespace orvane {

// Where a listener's flows send: its socket, or the in-memory network.
class UdpDatagramSink {
  public:
    virtual ~UdpDatagramSink() = default;
    // On the caller's thread, without allocating (the real socket).
    virtual std::error_code sendTo(ByteView datagram, const sockaddr_in6& to, const NetEndpoint& toEndpoint) = 0;
};

struct UdpFlowLimits {
    size_t maxUntakenFlows = 64;
    size_t maxQueuedDatagramsPerFlow = 256;
    size_t maxQueuedBytesPerFlow = 1 << 20;
};

class UdpFlowDemux;

// The UdpFlow of both listeners: a bounded inbox filled by the listener's
// reader and drained onto the flow's queue in batches, so a burst costs one
// posted task rather than one per datagram.
//
// When a taken flow's inbox is full the real listener stops reading and asks
// to be woken once the drain has made room (waitForRoom), so a consumer that
// falls behind for a moment leaves datagrams in the socket's buffer instead of
// losing them. A flow nobody has taken drops instead: it must not hold up
// the others.
class DemuxedUdpFlow final : public UdpFlow, public std::enable_shared_from_this<DemuxedUdpFlow> {
  public:
    DemuxedUdpFlow(std::weak_ptr<UdpFlowDemux> demux, std::shared_ptr<UdpDatagramSink> sink, const UdpPeerAddress& peer,
                   const UdpFlowLimits& limits);

    void setStateHandler(StateHandler handler) override;
    void setReceiveHandler(ReceiveHandler handler) override;
    void start(std::shared_ptr<SerialQueue> queue) override;
    std::error_code send(ByteView datagram) override;
    void cancel() override;
    const NetEndpoint& remoteEndpoint() const override { return endpoint_; }
    std::optional<std::string> arrivalInterfaceName() const override;

    // The listener's side: the index of the interface a datagram of this
    // flow arrived on (0: not known).
    void noteArrivalInterface(unsigned index) { arrivalInterface_.store(index, std::memory_order_relaxed); }

    enum class Enqueued { queued, full, cancelled };
    // The listener's side: one arriving datagram, refused when the inbox is
    // full or the flow cancelled; the listener's failure.
    Enqueued enqueue(ByteView datagram);
    void fail(const NetError& error);
    // For a taken flow whose inbox is full: true when `onRoom` will be called
    // (on the flow's queue) once the drain made room, or at cancel. False
    // when there is room already or the flow is not taken or cancelled.
    bool waitForRoom(size_t datagramBytes, std::function<void()> onRoom);

    const UdpPeerAddress& peer() const { return peer_; }
    bool isTaken() const;

  private:
    // Datagrams handed to the receive handler per queued task; the task posts
    // itself again when more wait, so other work on the queue is not starved.
    static constexpr int drainBatch = 64;

    void drain();

    const std::weak_ptr<UdpFlowDemux> demux_;
    const std::shared_ptr<UdpDatagramSink> sink_;
    const UdpPeerAddress peer_;
    const sockaddr_in6 raw_;
    const NetEndpoint endpoint_;
    HandlerQueue handlers_;

    std::atomic<unsigned> arrivalInterface_{0};

    mutable std::mutex mutex_;
    DatagramQueue inbox_;           // guarded by mutex_
    bool started_ = false;          // guarded by mutex_
    bool cancelled_ = false;        // guarded by mutex_
    bool drainPosted_ = false;      // guarded by mutex_
    std::function<void()> onRoom_;  // guarded by mutex_

    // Set before start, then used on the flow's queue only.
    StateHandler onState_;
    ReceiveHandler onReceive_;
};

// One listener's table of flows by peer, with the bound on flows announced
// but not yet started. The listener's reader calls ingest(); flows report
// their start and cancel back. Thread-safe.
class UdpFlowDemux : public std::enable_shared_from_this<UdpFlowDemux> {
  public:
    UdpFlowDemux(const UdpFlowLimits& limits, std::shared_ptr<UdpDatagramSink> sink);

    struct Ingested {
        std::shared_ptr<DemuxedUdpFlow> flow;  // none when the datagram was dropped
        bool isNew = false;                    // made by this datagram: the listener announces it
        DemuxedUdpFlow::Enqueued enqueued = DemuxedUdpFlow::Enqueued::cancelled;
    };

    // Files one datagram with its flow; a new peer gets a new flow unless the
    // untaken-flow bound is reached, and then the datagram is dropped.
    Ingested ingest(const sockaddr_in6& from, ByteView datagram);

    void flowTaken();
    void forget(const DemuxedUdpFlow& flow, bool wasTaken);

    // Ends the table: every flow is forgotten, and with an error each is told
    // it failed. Later datagrams are ignored.
    void close(const NetError* error);

    size_t flowCount() const;
    size_t untakenCount() const;

  private:
    const UdpFlowLimits limits_;
    const std::shared_ptr<UdpDatagramSink> sink_;

    mutable std::mutex mutex_;
    std::unordered_map<UdpPeerAddress, std::shared_ptr<DemuxedUdpFlow>, UdpPeerAddressHash> flows_;  // guarded
    size_t untaken_ = 0;                                                                             // guarded
    bool closed_ = false;                                                                            // guarded
};

}  // namespace orvane
