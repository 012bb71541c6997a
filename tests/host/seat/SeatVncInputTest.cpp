// The input bridge's own road through the guest's RFB connection: client
// input events go through the bridge into the machine view and come out as
// RFB pointer and key messages on a recording connection.

#include "host/seat/SeatVncInput.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/host/seat/support/SeatInputBench.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A guest connection with a 2420 × 1668 framebuffer that writes down what
// it is sent.
class RecordingConnection final : public VncInputSink {
  public:
    bool sendPointer(int x, int y, uint8_t buttonMask) override {
        sent.push_back(fmt::format("pointer {},{} buttons {}", x, y, buttonMask));
        return true;
    }
    bool sendKey(uint32_t keysym, bool down) override {
        sent.push_back(fmt::format("key {:#x} {}", keysym, down ? "down" : "up"));
        return true;
    }
    Size framebufferSize() const override { return size; }

    Size size{2420, 1668};
    std::vector<std::string> sent;
};

struct VncInputBench : testing::SeatInputBench {
    VncInputBench() {
        onMain([this] { vncInput->attach(window->vmView()); });
    }
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    std::shared_ptr<SeatVncInput> vncInput =
        std::make_shared<SeatVncInput>(SeatVncInput::Parts{.sink = [this] { return connection; }});
};

TEST(SeatVncInputTest, TheBridgesEventsBecomeRfbPointerAndKeyMessages) {
    const KeyModifiers shift{KeyModifiers::shift};
    struct Case {
        const char* name;
        std::vector<testing::InputStep> steps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an absolute move lands on the framebuffer pixel under it",
         {{InputEvent::mouseMoveAbs(0.25f, 0.75f)}, {InputEvent::mouseMoveAbs(1.5f, -3)}},
         {"pointer 605,1251 buttons 0", "pointer 2419,0 buttons 0"}},
        {"left, right and other buttons are RFB's bits 1, 4 and 2",
         {{InputEvent::mouseButton(0, true, 0, 0, 1)},
          {InputEvent::mouseButton(1, true, -1, -1, 1)},
          {InputEvent::mouseMoveAbs(0.5f, 0.5f)},
          {InputEvent::mouseButton(0, false, -1, -1, 1)},
          {InputEvent::mouseButton(1, false, -1, -1, 1)},
          {InputEvent::mouseButton(2, true, 1, 1, 1)}},
         {"pointer 0,0 buttons 0", "pointer 0,0 buttons 1", "pointer 0,0 buttons 1", "pointer 0,0 buttons 5",
          "pointer 1210,834 buttons 5", "pointer 1210,834 buttons 4", "pointer 1210,834 buttons 0",
          "pointer 2419,1667 buttons 0", "pointer 2419,1667 buttons 2"}},
        {"100 pixels up are two wheel clicks where the pointer starts",
         {{InputEvent::scroll(0, 100, false, 2)}},
         {"pointer 1210,834 buttons 8", "pointer 1210,834 buttons 0", "pointer 1210,834 buttons 8",
          "pointer 1210,834 buttons 0"}},
        {"a shifted key sends its character, and its release what the press sent",
         {{InputEvent::keyEvent(56, true, shift)},
          {InputEvent::keyEvent(0, true, shift)},
          {InputEvent::keyEvent(56, false, {})},
          {InputEvent::keyEvent(0, false, {})}},
         {"key 0xffe1 down", "key 0x41 down", "key 0xffe1 up", "key 0x41 up"}},
        {"a shortcut's command is wrapped around its key as Control",
         {{InputEvent::quickAction(QuickMacAction::copy)}},
         {"key 0xffe3 down", "key 0x63 down", "key 0xffe3 up", "key 0x63 up"}},
        {"typed text: Shift around the capital, Return by the key table",
         {{InputEvent::unicodeText("Hi\n"), 200ms}},
         {"key 0xffe1 down", "key 0x48 down", "key 0xffe1 up", "key 0x48 up", "key 0x69 down", "key 0x69 up",
          "key 0xff0d down", "key 0xff0d up"}},
        {"a release lets go of a held modifier and button",
         {{InputEvent::keyEvent(56, true, shift)}, {InputEvent::mouseButton(0, true, 0, 1, 1)}, {std::nullopt}},
         {"key 0xffe1 down", "pointer 0,1667 buttons 0", "pointer 0,1667 buttons 1", "pointer 0,1667 buttons 0",
          "key 0xffe1 up"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        VncInputBench bench;
        bench.run(test.steps);
        EXPECT_EQ(bench.connection->sent, test.expected);
    }
}

TEST(SeatVncInputTest, WithoutAConnectionOrAFramebufferEventsAreDropped) {
    VncInputBench bench;
    bench.connection->size = {};
    bench.run({{InputEvent::mouseMoveAbs(0.5f, 0.5f)}, {InputEvent::scroll(0, 100, false, 2)}});
    EXPECT_TRUE(bench.connection->sent.empty());
    bench.onMain([&bench] { bench.vncInput.reset(); });
    bench.inject(InputEvent::keyEvent(0, true, {}));  // the view's receiver is gone
    bench.connection = nullptr;
    auto alone = std::make_shared<SeatVncInput>(SeatVncInput::Parts{.sink = [] { return nullptr; }});
    bench.onMain([&] { alone->attach(bench.window->vmView()); });
    bench.inject(InputEvent::mouseMoveAbs(0.1f, 0.1f));
}

}  // namespace
}  // namespace orvane
