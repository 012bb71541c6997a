#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/HostEndpointRecord.h"
#include "core/endpoints/HostAddressesSnapshot.h"
#include "core/endpoints/NetworkInterfaceInspectorInterface.h"
#include "host/server/EndpointRecordRefresh.h"
#include "platform/net/Network.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// The host's endpoint record and what it is built from: the host name, the
// physical interfaces sessions pin their UDP traffic to, the path monitor
// and the 60-second refresh. It decides when the record changes (addresses
// or host name) and rebuilds it; telling the owner, the client and the
// publishers is the owner's, through onRefreshed.
//
// Its state has its own lock, never held while the owner or the inspector is
// called. startMonitoring(), stop() and refresh() run on the owner's queue;
// the reads run anywhere.
class HostEndpoints : public std::enable_shared_from_this<HostEndpoints> {
  public:
    // A refresh that changed the record or was asked to publish it.
    struct Refresh {
        bool changed = false;  // the addresses or the host name moved
        HostEndpointRecord record{};
        HostAddressesSnapshot snapshot{};
    };

    struct Dependencies {
        Runtime& runtime;
        Network& network;
        // The owner's queue: the monitor and the timer report there.
        std::shared_ptr<SerialQueue> queue;
        std::shared_ptr<NetworkInterfaceInspectorInterface> inspector;
        // The machine's display name, when it has one; the process host name
        // stands in otherwise.
        std::function<std::optional<std::string>()> localizedHostName;
        // Everything of the record but the addresses, the host name and the time.
        EndpointRecordIdentity identity;
        // The current pairing secret, each time a record is built.
        std::function<std::string()> secretKey;
        // After a refresh that changed the record, or published it.
        std::function<void(const Refresh& refresh, bool publishToCloud)> onRefreshed;
    };

    static constexpr std::chrono::seconds refreshInterval{60};
    static constexpr std::chrono::seconds refreshLeeway{5};

    // Builds the first record, which alone names the operating system.
    explicit HostEndpoints(Dependencies dependencies);

    // The path monitor and the periodic refresh, replacing running ones.
    void startMonitoring();
    void stop();
    // Rebuilds the record when the addresses or the host name changed, or
    // when asked to publish, and tells the owner.
    void refresh(bool publishToCloud);
    // The record with a new secret, stamped now.
    HostEndpointRecord rekey(const std::string& secretKeyBase64);

    std::string hostName() const;
    HostEndpointRecord record() const;
    std::optional<NetworkInterface> physicalInterface(std::string_view name) const;
    std::map<std::string, NetworkInterface> physicalInterfaces() const;

  private:
    void pathChanged(const NetworkPath& path);
    std::string candidateHostName() const;

    const Dependencies dependencies_;
    mutable std::mutex lock_;
    // Guarded by lock_.
    std::string hostName_;
    HostEndpointRecord record_;
    std::map<std::string, NetworkInterface> physicalInterfacesByName_;
    // On the queue only (the owner's stop aside).
    std::shared_ptr<PathMonitor> pathMonitor_;
    std::shared_ptr<TimerSource> refreshTimer_;
};

}  // namespace orvane
