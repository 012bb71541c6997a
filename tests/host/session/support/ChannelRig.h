#pragma once

// A control channel with no session behind it: the role fakes it works on
// (its lifecycle, queues and the transport the test gives it), and every
// message it dispatches and every freshness check it asks for recorded. The
// rig owns the channel and the fake lifecycle, the "session" the channel's
// closures hold weakly, so the channel lives exactly as long as that session.

#include <atomic>
#include <functional>
#include <memory>

#include "host/session/ControlChannel.h"
#include "tests/host/session/support/FakeLifecycle.h"
#include "tests/host/session/support/FakeQueues.h"

namespace orvane::testing {

class ChannelRig final {
  public:
    // A channel on `transport`; a single-UDP one gets its reliable layer's
    // callbacks as a session's would.
    static std::shared_ptr<ChannelRig> make(Runtime& runtime, SessionTransport transport) {
        auto rig = std::make_shared<ChannelRig>(runtime, std::move(transport));
        rig->channel.installSingleUDPCallbacks();
        return rig;
    }
    ChannelRig(Runtime& runtime, SessionTransport transport)
        : transport_(std::move(transport)),
          queues_(FakeQueues::make(runtime, engines_)),
          channel(*lifecycle, *queues_, transport_,
                  {.dispatch =
                       [this](const ControlMessage& message) {
                           dispatched_.add(message);
                           if (onDispatch) onDispatch(message);
                       },
                   .acceptFresh =
                       [this](const PacketHeader& header) {
                           freshChecks_.add(header.sequence);
                           return acceptsFresh.load();
                       },
                   .adoptNegotiatedConfig = [](const StreamConfig&) {},
                   .followSharedTraces = [] {},
                   .handleVerifiedHello = [](const ControlMessage::Hello&) {}}) {}

    // What the test reads.
    std::vector<std::string> closes() const { return lifecycle->closes(); }
    std::vector<std::string> logLines() const { return lifecycle->logLines(); }
    std::vector<std::string> refusals() const { return lifecycle->refusals(); }
    std::vector<ControlMessage> dispatched() const { return dispatched_.all(); }
    std::vector<uint32_t> freshChecks() const { return freshChecks_.all(); }
    bool isAuthenticated() const {
        return lifecycle->session([](const SessionState& state) { return state.isAuthenticated; });
    }
    const std::shared_ptr<SerialQueue>& controlQueue() const { return queues_->queues().control; }

    // Set before the channel runs.
    std::function<void(const ControlMessage&)> onDispatch;
    std::atomic<bool> acceptsFresh{true};

    const std::shared_ptr<FakeLifecycle> lifecycle = FakeLifecycle::make();

  private:
    const SessionTransport transport_;
    SessionEngines engines_;
    const std::shared_ptr<FakeQueues> queues_;
    Recorded<ControlMessage> dispatched_;
    Recorded<uint32_t> freshChecks_;

  public:
    // Built last, on the fakes above.
    ControlChannel channel;
};

}  // namespace orvane::testing
