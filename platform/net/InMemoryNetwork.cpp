#include "platform/net/InMemoryNetwork.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "core/common/Check.h"
#include "platform/net/HandlerQueue.h"
#include "platform/net/ListenerHandlers.h"
#include "platform/net/UdpFlowDemux.h"

namespace orvane {

namespace {

class InMemoryTcpListener;
class InMemoryUdpListener;
class InMemoryPathMonitor;
class InMemoryServiceAdvertiser;

}  // namespace

struct InMemoryNetwork::Registry {
    mutable std::mutex mutex;
    std::map<uint16_t, std::weak_ptr<InMemoryTcpListener>> tcp;
    std::map<uint16_t, std::weak_ptr<InMemoryUdpListener>> udp;
    std::map<uint16_t, NetError> refused;
    std::vector<std::weak_ptr<InMemoryPathMonitor>> monitors;
    std::vector<std::weak_ptr<InMemoryServiceAdvertiser>> advertisers;
    std::vector<SentDatagram> sent;
    NetworkPath path;
    uint16_t nextEphemeralPort = 49152;

    // Under mutex: the port to bind, or the error.
    std::expected<uint16_t, NetError> claimPortLocked(uint16_t port, bool tcp);
};

namespace {

using Registry = InMemoryNetwork::Registry;

NetError addressInUse(uint16_t port) {
    return NetError::from("bind [::]:" + std::to_string(port), std::make_error_code(std::errc::address_in_use));
}

class InMemoryTcpListener final : public TcpListener {
  public:
    explicit InMemoryTcpListener(uint16_t port) : port_(port) {}

    void setStateHandler(StateHandler handler) override { handlers_.setStateHandler(std::move(handler)); }
    void setNewConnectionHandler(NewConnectionHandler handler) override {
        handlers_.setItemHandler(std::move(handler));
    }
    void start(std::shared_ptr<SerialQueue> queue) override { handlers_.start(std::move(queue)); }
    void cancel() override {
        cancelled_ = true;
        handlers_.cancel();
    }
    uint16_t boundPort() const override { return port_; }

    bool accepts() const { return handlers_.isStarted() && handlers_.isOpen() && !failed_; }
    bool isCancelled() const { return cancelled_; }

    void accept(std::shared_ptr<StreamConnection> connection) { handlers_.announce(std::move(connection)); }

    void fail(const NetError& error) {
        failed_ = true;
        handlers_.report(NetState::failed(error));
    }

  private:
    const uint16_t port_;
    ListenerHandlers<StreamConnection> handlers_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
};

// Records what flows send instead of sending it.
class RecordingSink final : public UdpDatagramSink {
  public:
    RecordingSink(std::weak_ptr<Registry> registry, uint16_t port) : registry_(std::move(registry)), port_(port) {}

    std::error_code sendTo(ByteView datagram, const sockaddr_in6&, const NetEndpoint& toEndpoint) override {
        if (closed_) return std::make_error_code(std::errc::bad_file_descriptor);
        auto registry = registry_.lock();
        if (!registry) return std::make_error_code(std::errc::network_down);
        std::lock_guard guard(registry->mutex);
        registry->sent.push_back({port_, toEndpoint, Bytes(datagram.begin(), datagram.end())});
        return {};
    }

    void close() { closed_ = true; }

  private:
    const std::weak_ptr<Registry> registry_;
    const uint16_t port_;
    std::atomic<bool> closed_{false};
};

class InMemoryUdpListener final : public UdpListener {
  public:
    InMemoryUdpListener(std::weak_ptr<Registry> registry, uint16_t port, const UdpListenerOptions& options)
        : port_(port),
          sink_(std::make_shared<RecordingSink>(std::move(registry), port)),
          demux_(std::make_shared<UdpFlowDemux>(
              UdpFlowLimits{.maxUntakenFlows = options.maxUntakenFlows,
                            .maxQueuedDatagramsPerFlow = options.maxQueuedDatagramsPerFlow,
                            .maxQueuedBytesPerFlow = options.maxQueuedBytesPerFlow},
              sink_)) {}

    void setStateHandler(StateHandler handler) override { handlers_.setStateHandler(std::move(handler)); }
    void setNewFlowHandler(NewFlowHandler handler) override { handlers_.setItemHandler(std::move(handler)); }
    void start(std::shared_ptr<SerialQueue> queue) override { handlers_.start(std::move(queue)); }

    void cancel() override {
        cancelled_ = true;
        handlers_.cancel();
        sink_->close();
        demux_->close(nullptr);
    }

    uint16_t boundPort() const override { return port_; }

    bool isCancelled() const { return cancelled_; }

    bool deliver(const UdpPeerAddress& from, ByteView datagram) {
        if (!handlers_.isStarted() || !handlers_.isOpen() || failed_) return false;
        if (auto ingested = demux_->ingest(from.toSockaddr(), datagram); ingested.isNew) {
            handlers_.announce(std::move(ingested.flow));
        }
        return true;
    }

    void fail(const NetError& error) {
        failed_ = true;
        handlers_.report(NetState::failed(error));
        sink_->close();
        demux_->close(&error);
    }

    const UdpFlowDemux& demux() const { return *demux_; }

  private:
    const uint16_t port_;
    const std::shared_ptr<RecordingSink> sink_;
    const std::shared_ptr<UdpFlowDemux> demux_;
    ListenerHandlers<UdpFlow> handlers_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
};

class InMemoryPathMonitor final : public PathMonitor, public std::enable_shared_from_this<InMemoryPathMonitor> {
  public:
    explicit InMemoryPathMonitor(std::weak_ptr<Registry> registry) : registry_(std::move(registry)) {}

    void setUpdateHandler(UpdateHandler handler) override { onUpdate_ = std::move(handler); }

    void start(std::shared_ptr<SerialQueue> queue) override {
        ORVANE_CHECK(queue) << "start() needs a queue";
        if (handlers_.isBound()) return;
        handlers_.bind(std::move(queue));
        auto registry = registry_.lock();
        if (!registry) return;
        NetworkPath path;
        {
            std::lock_guard guard(registry->mutex);
            registry->monitors.push_back(weak_from_this());
            path = registry->path;
        }
        report(std::move(path));
    }

    void cancel() override {
        handlers_.close();
        handlers_.releaseOnQueue([self = shared_from_this()] { self->onUpdate_ = nullptr; });
    }

    void report(NetworkPath path) {
        handlers_.post([self = shared_from_this(), path = std::move(path)] {
            if (self->onUpdate_) self->onUpdate_(path);
        });
    }

  private:
    const std::weak_ptr<Registry> registry_;
    HandlerQueue handlers_;
    UpdateHandler onUpdate_;
};

class InMemoryServiceAdvertiser final : public ServiceAdvertiser {
  public:
    void advertise(ServiceRecord record) override {
        std::lock_guard guard(mutex_);
        record_ = std::move(record);
    }
    void withdraw() override {
        std::lock_guard guard(mutex_);
        record_.reset();
    }
    std::optional<ServiceRecord> record() const {
        std::lock_guard guard(mutex_);
        return record_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<ServiceRecord> record_;
};

}  // namespace

std::expected<uint16_t, NetError> Registry::claimPortLocked(uint16_t port, bool forTcp) {
    auto inUse = [&](uint16_t candidate) {
        if (forTcp) {
            auto found = tcp.find(candidate);
            auto listener = found == tcp.end() ? nullptr : found->second.lock();
            return listener && !listener->isCancelled();
        }
        auto found = udp.find(candidate);
        auto listener = found == udp.end() ? nullptr : found->second.lock();
        return listener && !listener->isCancelled();
    };
    if (port == 0) {
        while (inUse(nextEphemeralPort) || refused.contains(nextEphemeralPort)) ++nextEphemeralPort;
        return nextEphemeralPort++;
    }
    if (auto found = refused.find(port); found != refused.end()) return std::unexpected(found->second);
    if (inUse(port)) return std::unexpected(addressInUse(port));
    return port;
}

InMemoryNetwork::InMemoryNetwork() : registry_(std::make_shared<Registry>()) {}

InMemoryNetwork::~InMemoryNetwork() = default;

std::expected<std::shared_ptr<TcpListener>, NetError> InMemoryNetwork::makeTcpListener(
    const TcpListenerOptions& options) {
    std::lock_guard guard(registry_->mutex);
    const auto port = registry_->claimPortLocked(options.port, true);
    if (!port) return std::unexpected(port.error());
    auto listener = std::make_shared<InMemoryTcpListener>(*port);
    registry_->tcp[*port] = listener;
    return listener;
}

std::expected<std::shared_ptr<UdpListener>, NetError> InMemoryNetwork::makeUdpListener(
    const UdpListenerOptions& options) {
    std::lock_guard guard(registry_->mutex);
    const auto port = registry_->claimPortLocked(options.port, false);
    if (!port) return std::unexpected(port.error());
    auto listener = std::make_shared<InMemoryUdpListener>(registry_, *port, options);
    registry_->udp[*port] = listener;
    return listener;
}

std::shared_ptr<PathMonitor> InMemoryNetwork::makePathMonitor() {
    return std::make_shared<InMemoryPathMonitor>(registry_);
}

std::shared_ptr<ServiceAdvertiser> InMemoryNetwork::makeServiceAdvertiser() {
    auto advertiser = std::make_shared<InMemoryServiceAdvertiser>();
    std::lock_guard guard(registry_->mutex);
    registry_->advertisers.push_back(advertiser);
    return advertiser;
}

void InMemoryNetwork::refusePort(uint16_t port, NetError error) {
    std::lock_guard guard(registry_->mutex);
    registry_->refused[port] = std::move(error);
}

std::shared_ptr<InMemoryStreamPeer> InMemoryNetwork::connectTcp(uint16_t port, const NetEndpoint& from,
                                                                std::optional<std::string> interfaceName) {
    std::shared_ptr<InMemoryTcpListener> listener;
    {
        std::lock_guard guard(registry_->mutex);
        if (auto found = registry_->tcp.find(port); found != registry_->tcp.end()) listener = found->second.lock();
    }
    if (!listener || !listener->accepts()) return nullptr;
    auto [near, peer] = InMemoryStreamConnection::makePair(from, std::move(interfaceName));
    listener->accept(std::move(near));
    return peer;
}

void InMemoryNetwork::failListener(uint16_t port, const NetError& error) {
    std::shared_ptr<InMemoryTcpListener> tcp;
    std::shared_ptr<InMemoryUdpListener> udp;
    {
        std::lock_guard guard(registry_->mutex);
        if (auto found = registry_->tcp.find(port); found != registry_->tcp.end()) tcp = found->second.lock();
        if (auto found = registry_->udp.find(port); found != registry_->udp.end()) udp = found->second.lock();
    }
    if (tcp) tcp->fail(error);
    if (udp) udp->fail(error);
}

bool InMemoryNetwork::deliverUdp(uint16_t port, const NetEndpoint& from, ByteView datagram) {
    const auto peer = UdpPeerAddress::parse(from);
    if (!peer) return false;
    std::shared_ptr<InMemoryUdpListener> listener;
    {
        std::lock_guard guard(registry_->mutex);
        if (auto found = registry_->udp.find(port); found != registry_->udp.end()) listener = found->second.lock();
    }
    return listener && listener->deliver(*peer, datagram);
}

std::vector<InMemoryNetwork::SentDatagram> InMemoryNetwork::sentDatagrams() const {
    std::lock_guard guard(registry_->mutex);
    return registry_->sent;
}

std::vector<InMemoryNetwork::SentDatagram> InMemoryNetwork::takeSentDatagrams() {
    std::lock_guard guard(registry_->mutex);
    return std::exchange(registry_->sent, {});
}

size_t InMemoryNetwork::udpFlowCount(uint16_t port) const {
    std::shared_ptr<InMemoryUdpListener> listener;
    {
        std::lock_guard guard(registry_->mutex);
        if (auto found = registry_->udp.find(port); found != registry_->udp.end()) listener = found->second.lock();
    }
    return listener ? listener->demux().flowCount() : 0;
}

size_t InMemoryNetwork::untakenUdpFlowCount(uint16_t port) const {
    std::shared_ptr<InMemoryUdpListener> listener;
    {
        std::lock_guard guard(registry_->mutex);
        if (auto found = registry_->udp.find(port); found != registry_->udp.end()) listener = found->second.lock();
    }
    return listener ? listener->demux().untakenCount() : 0;
}

void InMemoryNetwork::setPath(NetworkPath path) {
    std::vector<std::shared_ptr<InMemoryPathMonitor>> monitors;
    {
        std::lock_guard guard(registry_->mutex);
        registry_->path = path;
        for (auto& weak : registry_->monitors) {
            if (auto monitor = weak.lock()) monitors.push_back(std::move(monitor));
        }
    }
    for (auto& monitor : monitors) monitor->report(path);
}

std::vector<ServiceRecord> InMemoryNetwork::advertisedServices() const {
    std::vector<std::shared_ptr<InMemoryServiceAdvertiser>> advertisers;
    {
        std::lock_guard guard(registry_->mutex);
        for (const auto& weak : registry_->advertisers) {
            if (auto advertiser = weak.lock()) advertisers.push_back(std::move(advertiser));
        }
    }
    std::vector<ServiceRecord> records;
    for (const auto& advertiser : advertisers) {
        if (auto record = advertiser->record()) records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace orvane
