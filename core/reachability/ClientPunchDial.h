#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/reachability/ClientPunchDialer.h"
#include "core/reachability/ClientPunchSenders.h"
#include "core/reachability/PunchHit.h"

namespace orvane {

// One dial of ClientPunchDialer: its working state and its steps, each a task
// on the dial queue. Every step looks at `finished_` first: once the dial has
// completed (a hit, a failure or a cancel) nothing further happens.
class ClientPunchDial final : public PunchDialHandle, public std::enable_shared_from_this<ClientPunchDial> {
  public:
    using Dependencies = ClientPunchDialer::Dependencies;
    using Request = ClientPunchDialer::Request;
    using Completion = ClientPunchDialer::Completion;

    ClientPunchDial(Dependencies dependencies, Request request, std::shared_ptr<SerialQueue> callerQueue,
                    Completion completion);
    ~ClientPunchDial() override;

    void start();
    void cancel() override;

  private:
    template <class Step>
    void onQueue(Step step);
    void report();
    void finishWithHit(const PunchHit& hit);
    void fail(PunchDialError error, std::optional<std::string> stage = {}, std::optional<std::string> lastError = {});
    void complete(ClientPunchDialer::Result result);
    void stopTasks();
    bool finishIfHit();

    void begin();
    void onSTUN(NATMappingSnapshot nat);
    void signal();
    void publishRequest();
    void awaitOffer();
    void onOffer(const SignalEnvelope& offer);
    void startPunching(const SignalEnvelope& offer, std::optional<PunchTarget> relay);
    void startExtraWorkers(const SignalEnvelope& offer, const std::set<uint16_t>& usedPorts);
    void startBurst(PunchTarget target);
    void handleDatagram(Bytes data, const std::string& ip, uint16_t port, bool fromRelay);

    const Dependencies dependencies_;
    const Request request_;
    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> callerQueue_;
    const std::shared_ptr<SerialQueue> queue_;
    Completion completion_;

    // Set with finished_; read by the datagram handler, which ignores every
    // datagram once the dial has ended.
    std::atomic<bool> ended_{false};
    // On the dial queue.
    bool finished_ = false;
    std::chrono::system_clock::time_point startWall_{};
    std::optional<CachedPunchPeer> freshPeer_;
    PunchDiagnosticsSnapshot diagnostics_;
    std::shared_ptr<PunchSocketInterface> socket_;
    Bytes nonce_;
    std::string nonceText_;
    std::string senderID_;
    Bytes probe_;
    Bytes probeAck_;
    std::shared_ptr<PunchHitBox> hitBox_ = PunchHitBox::make();
    std::shared_ptr<PunchOfferBox> offerBox_ = PunchOfferBox::make();
    std::shared_ptr<AsyncSingleValueBox<bool>> readyBox_ = AsyncSingleValueBox<bool>::make();
    NATMappingSnapshot clientNAT_;
    SignalEnvelope requestEnvelope_;
    std::shared_ptr<SignalStream> signalStream_;
    std::shared_ptr<CachedPeerProber> prober_;
    std::shared_ptr<RequestRepublisher> republisher_;
    std::shared_ptr<PunchSender> sender_;
    std::shared_ptr<PortSweep> sweep_;
    std::unique_ptr<ClientPunchBurst> burst_;
    std::shared_ptr<BlockingQueue> resolverQueue_;
};

}  // namespace orvane
