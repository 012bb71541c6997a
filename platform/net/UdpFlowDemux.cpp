#include "platform/net/UdpFlowDemux.h"

#include <net/if.h>

#include <utility>
#include <vector>

#include "core/common/Check.h"

namespace orvane {

DemuxedUdpFlow::DemuxedUdpFlow(std::weak_ptr<UdpFlowDemux> demux, std::shared_ptr<UdpDatagramSink> sink,
                               const UdpPeerAddress& peer, const UdpFlowLimits& limits)
    : demux_(std::move(demux)),
      sink_(std::move(sink)),
      peer_(peer),
      raw_(peer.toSockaddr()),
      endpoint_(peer.toEndpoint()),
      inbox_(limits.maxQueuedDatagramsPerFlow, limits.maxQueuedBytesPerFlow) {}

void DemuxedUdpFlow::setStateHandler(StateHandler handler) {
    ORVANE_DCHECK(!handlers_.isBound()) << "set handlers before start()";
    onState_ = std::move(handler);
}

void DemuxedUdpFlow::setReceiveHandler(ReceiveHandler handler) {
    ORVANE_DCHECK(!handlers_.isBound()) << "set handlers before start()";
    onReceive_ = std::move(handler);
}

void DemuxedUdpFlow::start(std::shared_ptr<SerialQueue> queue) {
    ORVANE_CHECK(queue) << "start() needs a queue";
    bool postDrain = false;
    {
        std::lock_guard guard(mutex_);
        if (started_ || cancelled_) return;
        started_ = true;
        handlers_.bind(std::move(queue));
        postDrain = !inbox_.empty();
        drainPosted_ = postDrain;
    }
    if (auto demux = demux_.lock()) demux->flowTaken();
    auto self = shared_from_this();
    handlers_.post([self] {
        if (self->onState_) self->onState_(NetState::ready());
    });
    if (postDrain) handlers_.post([self] { self->drain(); });
}

std::error_code DemuxedUdpFlow::send(ByteView datagram) {
    if (!handlers_.isOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    return sink_->sendTo(datagram, raw_, endpoint_);
}

void DemuxedUdpFlow::cancel() {
    bool wasTaken = false;
    std::function<void()> onRoom;
    {
        std::lock_guard guard(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        wasTaken = started_;
        onRoom = std::exchange(onRoom_, nullptr);
    }
    // A reader waiting for room goes on: its datagrams now make a new flow.
    if (onRoom) onRoom();
    handlers_.close();
    if (auto demux = demux_.lock()) demux->forget(*this, wasTaken);
    // The inbox is emptied on the queue too: a drain that started before the
    // gate closed may still be reading its front datagram.
    handlers_.releaseOnQueue([self = shared_from_this()] {
        self->onState_ = nullptr;
        self->onReceive_ = nullptr;
        std::lock_guard guard(self->mutex_);
        self->inbox_.clear();
    });
}

std::optional<std::string> DemuxedUdpFlow::arrivalInterfaceName() const {
    const unsigned index = arrivalInterface_.load(std::memory_order_relaxed);
    char name[IF_NAMESIZE] = {};
    if (index == 0 || ::if_indextoname(index, name) == nullptr) return std::nullopt;
    return std::string(name);
}

DemuxedUdpFlow::Enqueued DemuxedUdpFlow::enqueue(ByteView datagram) {
    {
        std::lock_guard guard(mutex_);
        if (cancelled_) return Enqueued::cancelled;
        if (!inbox_.push(datagram)) return Enqueued::full;
        if (!started_ || drainPosted_) return Enqueued::queued;
        drainPosted_ = true;
    }
    handlers_.post([self = shared_from_this()] { self->drain(); });
    return Enqueued::queued;
}

void DemuxedUdpFlow::fail(const NetError& error) {
    handlers_.post([self = shared_from_this(), error] {
        if (self->onState_) self->onState_(NetState::failed(error));
    });
}

bool DemuxedUdpFlow::waitForRoom(size_t datagramBytes, std::function<void()> onRoom) {
    std::lock_guard guard(mutex_);
    if (!started_ || cancelled_ || inbox_.accepts(datagramBytes)) return false;
    onRoom_ = std::move(onRoom);
    return true;
}

bool DemuxedUdpFlow::isTaken() const {
    std::lock_guard guard(mutex_);
    return started_;
}

void DemuxedUdpFlow::drain() {
    std::unique_lock guard(mutex_);
    for (int delivered = 0;; ++delivered) {
        if (inbox_.empty() || cancelled_) {
            drainPosted_ = false;
            return;
        }
        if (delivered == drainBatch) break;
        // The reader only appends behind the front, and the inbox is emptied
        // only on this queue, so the view stays valid while the handler runs;
        // the slot is released after it.
        const ByteView datagram = inbox_.front();
        guard.unlock();
        if (onReceive_) onReceive_(datagram);
        guard.lock();
        inbox_.pop();
        if (auto onRoom = std::exchange(onRoom_, nullptr)) {
            guard.unlock();
            onRoom();
            guard.lock();
        }
    }
    guard.unlock();
    handlers_.post([self = shared_from_this()] { self->drain(); });
}

UdpFlowDemux::UdpFlowDemux(const UdpFlowLimits& limits, std::shared_ptr<UdpDatagramSink> sink)
    : limits_(limits), sink_(std::move(sink)) {}

UdpFlowDemux::Ingested UdpFlowDemux::ingest(const sockaddr_in6& from, ByteView datagram) {
    const UdpPeerAddress peer = UdpPeerAddress::fromSockaddr(from);
    Ingested result;
    {
        std::lock_guard guard(mutex_);
        if (closed_) return {};
        if (auto found = flows_.find(peer); found != flows_.end()) {
            result.flow = found->second;
        } else {
            if (untaken_ >= limits_.maxUntakenFlows) return {};
            result.flow = std::make_shared<DemuxedUdpFlow>(weak_from_this(), sink_, peer, limits_);
            result.isNew = true;
            flows_.emplace(peer, result.flow);
            ++untaken_;
        }
    }
    result.enqueued = result.flow->enqueue(datagram);
    return result;
}

void UdpFlowDemux::flowTaken() {
    std::lock_guard guard(mutex_);
    if (untaken_ > 0) --untaken_;
}

void UdpFlowDemux::forget(const DemuxedUdpFlow& flow, bool wasTaken) {
    std::lock_guard guard(mutex_);
    auto found = flows_.find(flow.peer());
    if (found == flows_.end() || found->second.get() != &flow) return;
    flows_.erase(found);
    if (!wasTaken && untaken_ > 0) --untaken_;
}

void UdpFlowDemux::close(const NetError* error) {
    std::vector<std::shared_ptr<DemuxedUdpFlow>> flows;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        flows.reserve(flows_.size());
        for (auto& [peer, flow] : flows_) flows.push_back(std::move(flow));
        flows_.clear();
        untaken_ = 0;
    }
    if (error == nullptr) return;
    for (const auto& flow : flows) flow->fail(*error);
}

size_t UdpFlowDemux::flowCount() const {
    std::lock_guard guard(mutex_);
    return flows_.size();
}

size_t UdpFlowDemux::untakenCount() const {
    std::lock_guard guard(mutex_);
    return untaken_;
}

}  // namespace orvane
