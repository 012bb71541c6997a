// The endpoints' wiring: HostEndpoints keeps the record, the host name and
// the interfaces; the server tells its owner, the client and the publishers.

#include <utility>

#include "core/common/Check.h"
#include "host/server/EndpointRecordRefresh.h"
#include "host/server/HostServer.h"

namespace orvane {

std::shared_ptr<HostEndpoints> HostServer::makeEndpoints() {
    const std::weak_ptr<HostServer> weak = weak_from_this();
    return std::make_shared<HostEndpoints>(HostEndpoints::Dependencies{
        .runtime = dependencies_.runtime,
        .network = dependencies_.network,
        .queue = serverQueue_,
        .inspector = dependencies_.interfaceInspector,
        .localizedHostName = dependencies_.localizedHostName,
        .identity = {.hostID = hostID_,
                     .controlPort = options_.controlPort,
                     .mediaPort = options_.mediaPort,
                     .punchPort = options_.punchPort,
                     .signalServerURL = options_.signalServerURL,
                     .relayEndpoint = options_.relayEndpoint},
        .secretKey = secretKeyProvider(),
        .onRefreshed =
            [weak](const HostEndpoints::Refresh& refresh, bool publishToCloud) {
                if (auto self = weak.lock()) self->endpointsRefreshed(refresh, publishToCloud);
            },
    });
}

void HostServer::refreshNetworkEndpoints(bool publishToCloud) {
    serverQueue_->async([weak = weak_from_this(), publishToCloud] {
        if (auto self = weak.lock()) self->performEndpointRefresh(publishToCloud);
    });
}

void HostServer::startPathMonitor() {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    endpoints_->startMonitoring();
}

void HostServer::performEndpointRefresh(bool publishToCloud) {
    ORVANE_DCHECK(serverQueue_->isCurrent());
    endpoints_->refresh(publishToCloud);
}

void HostServer::endpointsRefreshed(const HostEndpoints::Refresh& refresh, bool publishToCloud) {
    if (onEndpointRecordUpdated) onEndpointRecordUpdated(refresh.record);
    if (refresh.changed) {
        log(EndpointRecordRefresh::addressSummary(refresh.snapshot));
        auto active = activeSession();
        if (active && active->flags().isLive()) {
            active->sendControl(EndpointRecordRefresh::endpointUpdate(refresh.snapshot));
        }
    }
    publish(refresh.record, publishToCloud);
}

void HostServer::publish(const HostEndpointRecord& record, bool force) const {
    // Never awaited: the publishers finish on their own threads, each with its
    // own copy of the record, and a later refresh publishes again.
    dependencies_.cloudSync->publish(record, [beacon = dependencies_.beaconSync, record, force] {
        beacon->publishFromHost(record, force, [](bool) {});
    });
}

}  // namespace orvane
