#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "host/app/HostServerControl.h"

namespace orvane::testing {

// The host model's server port, recording each call; the reports are kept
// so that a test can raise them.
class FakeServerControl final : public HostServerControl {
  public:
    void installReports(Reports installed) override { reports = std::move(installed); }
    void start() override {
        calls.push_back("start");
        running = true;
    }
    void stop() override {
        calls.push_back("stop");
        running = false;
    }
    bool isRunning() const override { return running; }
    HostEndpointRecord latestRecord() const override { return record; }
    void resetPairingKey() override { calls.push_back("resetPairingKey"); }
    void disconnectActiveClient() override { calls.push_back("disconnect"); }
    void refreshNetworkEndpoints(bool publish) override { calls.push_back(publish ? "refresh(publish)" : "refresh"); }
    void attachIsolatedSeatManager(std::shared_ptr<IsolatedSeatManagerInterface>) override {
        calls.push_back("attachSeat");
    }
    void broadcastIsolatedSeatStatus(const IsolatedSeatStatus& status) override { broadcasts.push_back(status); }
    void handleSystemWillSleep() override { calls.push_back("willSleep"); }
    void handleSystemDidWake() override { calls.push_back("didWake"); }

    int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    Reports reports;
    std::vector<std::string> calls;
    std::vector<IsolatedSeatStatus> broadcasts;
    HostEndpointRecord record{.hostID = "host-1", .hostName = "Studio", .secretKeyBase64 = "c2VjcmV0"};
    bool running = false;
};

}  // namespace orvane::testing
