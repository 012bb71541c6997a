#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/control/HostEndpointRecord.h"
#include "core/control/IsolatedSeatStatus.h"
#include "core/reachability/NATMappingSnapshot.h"
#include "host/api/HostSessionSnapshot.h"
#include "host/api/IsolatedSeatManagerInterface.h"
#include "host/server/HostServer.h"
#include "host/server/HostServerState.h"

namespace orvane {

// The host server as the host model uses it: the reports it installs and the
// operations of the dashboard and the menu. HostServerBinding is the real one;
// the model's tests use a recording fake.
class HostServerControl {
  public:
    struct Reports {
        std::function<void(const HostServerState& state)> onServerStateChanged;
        std::function<void(const HostEndpointRecord& record)> onEndpointRecordUpdated;
        std::function<void(const HostSessionSnapshot& snapshot)> onTelemetryUpdated;
        std::function<void(const NATMappingSnapshot& mapping)> onNATUpdated;
        std::function<void(const std::string& line)> onLog;
    };

    virtual ~HostServerControl() = default;

    // Replaces every report handler; call before start().
    virtual void installReports(Reports reports) = 0;
    virtual void start() = 0;
    // Synchronous: returns when the server has stopped. It may wait, so call
    // it only where waiting is allowed (not on an ordinary queue).
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual HostEndpointRecord latestRecord() const = 0;
    virtual void resetPairingKey() = 0;
    virtual void disconnectActiveClient() = 0;
    virtual void refreshNetworkEndpoints(bool publishToCloud) = 0;
    virtual void attachIsolatedSeatManager(std::shared_ptr<IsolatedSeatManagerInterface> manager) = 0;
    virtual void broadcastIsolatedSeatStatus(const IsolatedSeatStatus& status) = 0;
    // May wait up to the server's sleep limit; same rule as stop().
    virtual void handleSystemWillSleep() = 0;
    virtual void handleSystemDidWake() = 0;
};

// The real server behind the model's port.
class HostServerBinding final : public HostServerControl {
  public:
    explicit HostServerBinding(std::shared_ptr<HostServer> server) : server_(std::move(server)) {}

    void installReports(Reports reports) override {
        server_->onServerStateChanged = std::move(reports.onServerStateChanged);
        server_->onEndpointRecordUpdated = std::move(reports.onEndpointRecordUpdated);
        server_->onTelemetryUpdated = std::move(reports.onTelemetryUpdated);
        server_->onNATUpdated = std::move(reports.onNATUpdated);
        server_->onLog = std::move(reports.onLog);
    }
    void start() override { server_->start(); }
    void stop() override { server_->stop(); }
    bool isRunning() const override { return server_->running(); }
    HostEndpointRecord latestRecord() const override { return server_->currentEndpointRecord(); }
    void resetPairingKey() override { server_->resetPairingKey(); }
    void disconnectActiveClient() override { server_->disconnectActiveClient(); }
    void refreshNetworkEndpoints(bool publishToCloud) override { server_->refreshNetworkEndpoints(publishToCloud); }
    void attachIsolatedSeatManager(std::shared_ptr<IsolatedSeatManagerInterface> manager) override {
        server_->attachIsolatedSeatManager(std::move(manager));
    }
    void broadcastIsolatedSeatStatus(const IsolatedSeatStatus& status) override {
        server_->broadcastIsolatedSeatStatus(status);
    }
    void handleSystemWillSleep() override { server_->handleSystemWillSleep(); }
    void handleSystemDidWake() override { server_->handleSystemDidWake(); }

    const std::shared_ptr<HostServer>& server() const { return server_; }

  private:
    const std::shared_ptr<HostServer> server_;
};

}  // namespace orvane
