#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/reachability/E2EERendezvousClient.h"
#include "core/reachability/PunchHit.h"
#include "core/reachability/PunchSocketInterface.h"
#include "platform/runtime/SerialQueue.h"

namespace orvane {

// The background senders of a client's punch dial. Each is a chain of timer
// steps on the dial's queue that never blocks; before every round, batch or
// publication it checks, in this order, whether it was cancelled and whether
// the hit box holds a value, and either ends it. Sends and publications are
// fire and forget: their results are ignored. Every sender ends by itself
// when its schedule runs out.
class PunchSenderTask : public std::enable_shared_from_this<PunchSenderTask> {
  public:
    virtual ~PunchSenderTask() = default;
    // Final; the step running now (if any) finishes, no further step sends.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

  protected:
    PunchSenderTask(std::shared_ptr<SerialQueue> queue, std::shared_ptr<PunchHitBox> hitBox)
        : queue_(std::move(queue)), hitBox_(std::move(hitBox)) {}
    // The common check: false once cancelled or hit.
    bool mayGoOn() const { return !cancelled_ && !hitBox_->hasValue(); }
    // Runs `step` on the queue after `delay`, while this task lives.
    template <class Step>
    void after(std::chrono::nanoseconds delay, Step step) {
        queue_->asyncAfter(delay, [weak = weak_from_this(), step = std::move(step)]() mutable {
            if (auto self = weak.lock()) step();
        });
    }

    const std::shared_ptr<SerialQueue> queue_;
    const std::shared_ptr<PunchHitBox> hitBox_;

  private:
    std::atomic<bool> cancelled_{false};
};

// Probes the host's public address from an earlier dial while the STUN probe
// and the signalling run: 80 probes, 40 ms apart (about 3.2 s).
class CachedPeerProber final : public PunchSenderTask {
  public:
    static constexpr int probes = 80;
    static constexpr std::chrono::milliseconds spacing{40};

    static std::shared_ptr<CachedPeerProber> start(std::shared_ptr<SerialQueue> queue,
                                                   std::shared_ptr<PunchHitBox> hitBox,
                                                   std::shared_ptr<PunchSocketInterface> socket, Bytes probe,
                                                   PunchTarget peer);

  private:
    using PunchSenderTask::PunchSenderTask;
    void round(int index);

    std::shared_ptr<PunchSocketInterface> socket_;
    Bytes probe_;
    PunchTarget peer_;
};

// Publishes the same punch request twice more, 450 ms and a further 900 ms
// after the first went out, while neither an offer nor a hit has come: a
// host whose listener was reconnecting at the first publication still hears it.
class RequestRepublisher final : public PunchSenderTask {
  public:
    static constexpr std::chrono::milliseconds firstWait{450};
    static constexpr std::chrono::milliseconds secondWait{900};

    struct Publication {
        std::shared_ptr<E2EERendezvousClient> rendezvous;
        SignalEnvelope request;
        std::string hostID;
        std::string secretKeyBase64;
        std::optional<std::string> baseURL;
    };

    static std::shared_ptr<RequestRepublisher> start(std::shared_ptr<SerialQueue> queue,
                                                     std::shared_ptr<PunchHitBox> hitBox,
                                                     std::shared_ptr<PunchOfferBox> offerBox, Publication publication);

  private:
    using PunchSenderTask::PunchSenderTask;
    void publish(bool last);

    std::shared_ptr<PunchOfferBox> offerBox_;
    Publication publication_;
};

// Probes every address the host's offer names, and the relay: 140 rounds,
// 35 ms apart (about 4.9 s). The relay gets a relay frame from round
// `relayStartRound` on, the LAN targets their probes from round 6 on (a
// host on the same LAN answers its LAN address only when the public path
// fails, so the public one goes first).
class PunchSender final : public PunchSenderTask {
  public:
    static constexpr int rounds = 140;
    static constexpr int firstLANRound = 6;
    static constexpr std::chrono::milliseconds spacing{35};

    struct Targets {
        int relayStartRound = 0;
        std::optional<PunchTarget> relay{};
        Bytes nonce{};  // the relay token, 16 bytes
        std::vector<PunchTarget> direct{};
        std::vector<PunchTarget> lan{};
    };

    static std::shared_ptr<PunchSender> start(std::shared_ptr<SerialQueue> queue, std::shared_ptr<PunchHitBox> hitBox,
                                              std::shared_ptr<PunchSocketInterface> socket, Bytes probe,
                                              Targets targets);

  private:
    using PunchSenderTask::PunchSenderTask;
    void round(int k);

    std::shared_ptr<PunchSocketInterface> socket_;
    Bytes probe_;
    Targets targets_;
};

// Probes 1800 random ports of a symmetric host's public address, 36 at a
// time every 25 ms after a 90 ms start delay (about 1.3 s): the host's NAT
// gives each of its probes towards the client a new port, and one of them
// may be among these.
class PortSweep final : public PunchSenderTask {
  public:
    static constexpr std::chrono::milliseconds startDelay{90};
    static constexpr size_t ports = 1800;
    static constexpr size_t batch = 36;
    static constexpr std::chrono::milliseconds spacing{25};
    static constexpr uint16_t lowestPort = 1025;
    static constexpr uint16_t highestPort = 65534;

    // Uniform over [0, bound); the system's generator unless a test says otherwise.
    using RandomBelow = std::function<uint32_t(uint32_t bound)>;

    static std::shared_ptr<PortSweep> start(std::shared_ptr<SerialQueue> queue, std::shared_ptr<PunchHitBox> hitBox,
                                            std::shared_ptr<PunchSocketInterface> socket, Bytes probe,
                                            std::string hostIP, std::set<uint16_t> usedPorts, RandomBelow random = {});

    // 1800 distinct ports of 1025...65534, none of them in `usedPorts`.
    static std::vector<uint16_t> drawPorts(std::set<uint16_t> usedPorts, const RandomBelow& random);

  private:
    using PunchSenderTask::PunchSenderTask;
    void begin();
    void batchFrom(size_t position);

    std::shared_ptr<PunchSocketInterface> socket_;
    Bytes probe_;
    std::string hostIP_;
    std::set<uint16_t> usedPorts_;
    RandomBelow random_;
    std::vector<uint16_t> list_;
};

}  // namespace orvane
