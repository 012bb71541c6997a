#pragma once

// The USB binding's session, with no session behind it: its state record
// under the fake's own lock, the channel and seat the test gives it, an
// injector writing to the event log, and every control start, message,
// close, refusal, freshness check and reply recorded; a sealed reply is
// `sealedReplyMark` and the payload. Its queues run on the test's runtime.

#include <memory>
#include <string>
#include <vector>

#include "host/session/UsbBinding.h"
#include "platform/runtime/Runtime.h"
#include "tests/host/server/support/FakeNeighbours.h"
#include "tests/host/session/support/FakeSessionState.h"
#include "tests/host/session/support/SessionEngineFakes.h"
#include "tests/host/stream/support/FakeInputInjector.h"

namespace orvane::testing {

class FakeUsbBindingPort final : public WithFakeSessionState<UsbBindingPort>,
                                 public std::enable_shared_from_this<FakeUsbBindingPort> {
  public:
    struct Reply {
        PacketChannel channel{};
        Bytes payload;
        uint32_t timestampUs = 0;
        uint8_t epoch = 0;
        friend bool operator==(const Reply&, const Reply&) = default;
    };
    static constexpr uint8_t sealedReplyMark = 0xA5;

    static std::shared_ptr<FakeUsbBindingPort> make(Runtime& runtime, EventLog& log,
                                                    std::shared_ptr<USBChannelInterface> channel) {
        return std::make_shared<FakeUsbBindingPort>(runtime, log, std::move(channel));
    }
    FakeUsbBindingPort(Runtime& runtime, EventLog& log, std::shared_ptr<USBChannelInterface> channel)
        : injector(log),
          streamController(log, lifecycleCell, linkCell),
          seat(std::make_shared<FakeSeatManager>()),
          runtime_(runtime),
          control_(runtime.makeQueue("control")),
          media_(runtime.makeQueue("media")),
          main_(runtime.mainQueue()),
          channel_(std::move(channel)),
          seat_(seat) {}

    std::weak_ptr<UsbBindingPort> weakSession() override { return weak_from_this(); }
    const Clock& clock() const override { return runtime_.clock(); }
    const std::shared_ptr<SerialQueue>& controlQueue() const override { return control_; }
    const std::shared_ptr<SerialQueue>& mediaQueue() const override { return media_; }
    const std::shared_ptr<SerialQueue>& mainQueue() const override { return main_; }
    const std::shared_ptr<USBChannelInterface>& usbChannel() const override { return channel_; }
    void startControl() override { starts_.add(true); }
    std::optional<Bytes> sealReply(PacketChannel channel, ByteView payload, uint32_t timestampUs,
                                   uint8_t epoch) override {
        replies_.add({channel, Bytes(payload.begin(), payload.end()), timestampUs, epoch});
        Bytes sealed{sealedReplyMark};
        sealed.insert(sealed.end(), payload.begin(), payload.end());
        return sealed;
    }
    void handleControlMessage(const ControlMessage& message) override { dispatched_.add(message); }
    void close(std::string reason) override {
        session([](SessionState& state) { state.isClosed = true; });
        closes_.add(std::move(reason));
    }
    void logRefusal(std::string_view reason) const override { refusals_.add(std::string(reason)); }
    bool acceptFresh(const PacketHeader& header) override {
        freshChecks_.add(header.sequence);
        return acceptsFresh;
    }
    InputInjectorInterface& inputInjector() override { return injector; }
    StreamController& stream() override { return streamController; }
    const std::shared_ptr<IsolatedSeatManagerInterface>& isolatedSeat() const override { return seat_; }

    // What the test reads.
    size_t controlStarts() const { return starts_.all().size(); }
    std::vector<Reply> replies() const { return replies_.all(); }
    std::vector<ControlMessage> dispatched() const { return dispatched_.all(); }
    std::vector<std::string> closes() const { return closes_.all(); }
    std::vector<std::string> refusals() const { return refusals_.all(); }
    std::vector<uint32_t> freshChecks() const { return freshChecks_.all(); }

    // Off: the replay check refuses every datagram.
    bool acceptsFresh = true;
    FakeInputInjector injector;
    RecordingStreamController streamController;
    const std::shared_ptr<FakeSeatManager> seat;

  private:
    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> control_;
    const std::shared_ptr<SerialQueue> media_;
    const std::shared_ptr<SerialQueue> main_;
    const std::shared_ptr<USBChannelInterface> channel_;
    const std::shared_ptr<IsolatedSeatManagerInterface> seat_;
    Recorded<bool> starts_;
    Recorded<Reply> replies_;
    Recorded<ControlMessage> dispatched_;
    Recorded<std::string> closes_;
    Recorded<std::string> refusals_;
    Recorded<uint32_t> freshChecks_;
};

}  // namespace orvane::testing
