// The endpoint record: the path monitor, the periodic refresh, and the
// rebuild and publishing of the record when the addresses change.

#include <utility>

#include "core/common/Check.h"
#include "host/server/EndpointRecordRefresh.h"
#include "host/server/HostServer.h"

namespace orvane {

namespace {

// Sessions pin their UDP traffic to a physical interface; tunnels and
// peer-to-peer links are none.
bool isPhysicalInterfaceName(const std::string& name) {
    return !name.starts_with("utun") && !name.starts_with("awdl") && !name.starts_with("llw");
}

constexpr std::chrono::seconds refreshInterval{60};
constexpr std::chrono::seconds refreshLeeway{5};

}  // namespace

void HostServer::refreshNetworkEndpoints(bool publishToCloud) {
    serverQueue_->async([weak = weak_from_this(), publishToCloud] {
        if (auto self = weak.lock()) self->performEndpointRefresh(publishToCloud);
    });
}

void HostServer::startPathMonitor() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    if (pathMonitor_) pathMonitor_->cancel();
    pathMonitor_ = dependencies_.network.makePathMonitor();
    pathMonitor_->setUpdateHandler([weak = weak_from_this()](const NetworkPath& path) {
        if (auto self = weak.lock()) self->handlePathUpdate(path);
    });
    pathMonitor_->start(serverQueue_);

    if (endpointRefreshTimer_) endpointRefreshTimer_->cancel();
    endpointRefreshTimer_ = dependencies_.runtime.makeTimer(serverQueue_);
    endpointRefreshTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->performEndpointRefresh(false);
    });
    endpointRefreshTimer_->schedule(refreshInterval, refreshInterval, refreshLeeway);
}

void HostServer::handlePathUpdate(const NetworkPath& path) {
    {
        // Only added or replaced: an interface that goes away keeps its entry.
        std::lock_guard guard(stateLock_);
        for (const auto& interface : path.availableInterfaces) {
            if (isPhysicalInterfaceName(interface.name)) physicalInterfacesByName_[interface.name] = interface;
        }
    }
    performEndpointRefresh(false);
}

std::string HostServer::currentHostName() const {
    if (dependencies_.localizedHostName) {
        if (auto localized = dependencies_.localizedHostName()) return std::move(*localized);
    }
    std::lock_guard guard(stateLock_);
    return hostName_;
}

void HostServer::performEndpointRefresh(bool publishToCloud) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    const HostAddressesSnapshot snapshot = dependencies_.interfaceInspector->currentAllHostAddresses();
    const std::string candidateName = currentHostName();
    bool changed = false;
    HostEndpointRecord record;
    std::shared_ptr<HostSessionInterface> active;
    {
        std::lock_guard guard(stateLock_);
        changed = EndpointRecordRefresh::recordChanged(latestRecord_, snapshot, candidateName);
        if (changed || publishToCloud) {
            hostName_ = candidateName;
            latestRecord_ = EndpointRecordRefresh::buildRecord(snapshot,
                                                               {.hostID = hostID_,
                                                                .hostName = hostName_,
                                                                .secretKeyBase64 = secretKeyBase64_,
                                                                .controlPort = options_.controlPort,
                                                                .mediaPort = options_.mediaPort,
                                                                .punchPort = options_.punchPort,
                                                                .signalServerURL = options_.signalServerURL,
                                                                .relayEndpoint = options_.relayEndpoint},
                                                               dependencies_.runtime.clock().now());
        }
        record = latestRecord_;
        active = activeSession_;
    }
    if (!changed && !publishToCloud) return;
    if (onEndpointRecordUpdated) onEndpointRecordUpdated(record);
    if (changed) {
        log(EndpointRecordRefresh::addressSummary(snapshot));
        if (active && active->flags().isLive()) active->sendControl(EndpointRecordRefresh::endpointUpdate(snapshot));
    }
    publish(record, publishToCloud);
}

void HostServer::publish(const HostEndpointRecord& record, bool force) const {
    // Never awaited: the publishers finish on their own threads, each with its
    // own copy of the record, and a later refresh publishes again.
    dependencies_.cloudSync->publish(record, [beacon = dependencies_.beaconSync, record, force] {
        beacon->publishFromHost(record, force, [](bool) {});
    });
}

}  // namespace orvane
