#include "host/server/HostEndpoints.h"

#include <utility>

#include "host/server/HostNames.h"

namespace orvane {

namespace {

// Sessions pin their UDP traffic to a physical interface; tunnels and
// peer-to-peer links are none.
bool isPhysicalInterfaceName(const std::string& name) {
    return !name.starts_with("utun") && !name.starts_with("awdl") && !name.starts_with("llw");
}

// The record built at construction names the operating system; refreshed
// records do not.
constexpr std::string_view constructionHostOS = "macOS";

}  // namespace

HostEndpoints::HostEndpoints(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    auto localized = dependencies_.localizedHostName ? dependencies_.localizedHostName() : std::nullopt;
    hostName_ = localized ? std::move(*localized) : HostNames::processHostName();
    EndpointRecordIdentity identity = dependencies_.identity;
    identity.hostName = hostName_;
    identity.hostOS = std::string(constructionHostOS);
    identity.secretKeyBase64 = dependencies_.secretKey();
    record_ = EndpointRecordRefresh::buildRecord(dependencies_.inspector->currentAllHostAddresses(), identity,
                                                 dependencies_.runtime.clock().now());
}

void HostEndpoints::startMonitoring() {
    if (pathMonitor_) pathMonitor_->cancel();
    pathMonitor_ = dependencies_.network.makePathMonitor();
    pathMonitor_->setUpdateHandler([weak = weak_from_this()](const NetworkPath& path) {
        if (auto self = weak.lock()) self->pathChanged(path);
    });
    pathMonitor_->start(dependencies_.queue);

    if (refreshTimer_) refreshTimer_->cancel();
    refreshTimer_ = dependencies_.runtime.makeTimer(dependencies_.queue);
    refreshTimer_->setHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refresh(false);
    });
    refreshTimer_->schedule(refreshInterval, refreshInterval, refreshLeeway);
}

void HostEndpoints::stop() {
    if (pathMonitor_) pathMonitor_->cancel();
    if (refreshTimer_) refreshTimer_->cancel();
    pathMonitor_ = nullptr;
    refreshTimer_ = nullptr;
}

void HostEndpoints::pathChanged(const NetworkPath& path) {
    {
        // Only added or replaced: an interface that goes away keeps its entry.
        std::lock_guard guard(lock_);
        for (const auto& interface : path.availableInterfaces) {
            if (isPhysicalInterfaceName(interface.name)) physicalInterfacesByName_[interface.name] = interface;
        }
    }
    refresh(false);
}

std::string HostEndpoints::candidateHostName() const {
    if (dependencies_.localizedHostName) {
        if (auto localized = dependencies_.localizedHostName()) return std::move(*localized);
    }
    return hostName();
}

void HostEndpoints::refresh(bool publishToCloud) {
    Refresh result{.snapshot = dependencies_.inspector->currentAllHostAddresses()};
    const std::string candidateName = candidateHostName();
    const std::string secret = dependencies_.secretKey();
    {
        std::lock_guard guard(lock_);
        result.changed = EndpointRecordRefresh::recordChanged(record_, result.snapshot, candidateName);
        if (result.changed || publishToCloud) {
            hostName_ = candidateName;
            EndpointRecordIdentity identity = dependencies_.identity;
            identity.hostName = hostName_;
            identity.secretKeyBase64 = secret;
            record_ =
                EndpointRecordRefresh::buildRecord(result.snapshot, identity, dependencies_.runtime.clock().now());
        }
        result.record = record_;
    }
    if (!result.changed && !publishToCloud) return;
    dependencies_.onRefreshed(result, publishToCloud);
}

HostEndpointRecord HostEndpoints::rekey(const std::string& secretKeyBase64) {
    std::lock_guard guard(lock_);
    record_.secretKeyBase64 = secretKeyBase64;
    record_.updatedAt = std::chrono::time_point_cast<json::Date::duration>(dependencies_.runtime.clock().now());
    return record_;
}

std::string HostEndpoints::hostName() const {
    std::lock_guard guard(lock_);
    return hostName_;
}

HostEndpointRecord HostEndpoints::record() const {
    std::lock_guard guard(lock_);
    return record_;
}

std::optional<NetworkInterface> HostEndpoints::physicalInterface(std::string_view name) const {
    std::lock_guard guard(lock_);
    auto found = physicalInterfacesByName_.find(std::string(name));
    if (found == physicalInterfacesByName_.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, NetworkInterface> HostEndpoints::physicalInterfaces() const {
    std::lock_guard guard(lock_);
    return physicalInterfacesByName_;
}

}  // namespace orvane
