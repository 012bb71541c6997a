// The clipboard between a phone and the simulated desktop, through real
// sessions on the loopback: the client's text lands on the pasteboard,
// another app's copy reaches the client, and files put on the pasteboard
// with autoPaste make the session paste.

#include <gtest/gtest.h>

#include <mutex>

#include "host/input/ClipboardSync.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/host/input/support/FileTestRoot.h"
#include "tests/host/input/support/RecordingPasteboard.h"

namespace orvane::e2e {
namespace {

// The session's injector as a recorder: what was injected, and when.
class RecordingInjector final : public InputInjectorInterface {
  public:
    void inject(const InputEvent& event) override {
        std::lock_guard guard(mutex);
        events.emplace_back(event, std::chrono::steady_clock::now());
    }
    void releaseAllInputs() override {}
    WindowManipulationStatus beginWindowManipulation(uint64_t requestID) override { return {.requestID = requestID}; }
    void endWindowManipulation() override {}
    bool closeTargetWindow(const std::string&, std::optional<uint32_t>) override { return false; }
    void requestAccessibilityPermissionPrompt() override {}

    std::mutex mutex;
    std::vector<std::pair<InputEvent, std::chrono::steady_clock::time_point>> events;
};

class ClipboardE2ETest : public LoopbackHostTest {
  protected:
    SessionEngineMakers makers(LoopbackHost& made) override {
        pasteboard = std::make_shared<testing::RecordingPasteboard>(
            made.desktop.pasteboard, [] { return std::chrono::steady_clock::now().time_since_epoch(); });
        SessionEngineMakers makers;
        makers.inputInjector = [this] { return injector; };
        makers.clipboardSync = [this, &made] {
            return ClipboardSync::create({.runtime = made.runtime,
                                          .pasteboard = pasteboard,
                                          .workspace = made.desktop.workspace,
                                          .policy = files.policy()});
        };
        return makers;
    }
    std::optional<std::string> pasteboardText() {
        return host->runtime.mainQueue()->sync([&] { return pasteboard->string(pasteboard_type::string); });
    }

    testing::FileTestRoot files;
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::shared_ptr<testing::RecordingPasteboard> pasteboard;
};

TEST_F(ClipboardE2ETest, TextGoesBothWaysAndFilesWithAutoPastePasteAfterTheWrite) {
    auto phone = client(iPhone());
    ASSERT_TRUE(phone.sendHello(nowMs()));
    ASSERT_TRUE(phone.receiveCase<ControlMessage::Welcome>(wait));

    ASSERT_TRUE(phone.send(ControlMessage::ClipboardText{.text = "from the phone", .changeCount = 1}));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pasteboardText() != "from the phone" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ("from the phone", pasteboardText());

    host->desktop.pasteboard->copy({SimulatedPasteboard::textItem("copied on the desktop")});
    const auto copied = phone.receiveCase<ControlMessage::ClipboardText>(wait);
    ASSERT_TRUE(copied);
    EXPECT_EQ("copied on the desktop", copied->text);

    const auto file = files.home() / "Documents/report.txt";
    testing::FileTestRoot::write(file, "report");
    ASSERT_TRUE(phone.send(ControlMessage::PutFilesOnClipboard{.paths = {file.string()}, .autoPaste = true}));
    std::optional<std::chrono::steady_clock::time_point> pasted;
    const auto pasteDeadline = std::chrono::steady_clock::now() + wait;
    while (!pasted && std::chrono::steady_clock::now() < pasteDeadline) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard guard(injector->mutex);
        for (const auto& [event, at] : injector->events) {
            if (event == InputEvent::quickAction(QuickMacAction::paste)) pasted = at;
        }
    }
    ASSERT_TRUE(pasted);
    std::lock_guard guard(pasteboard->mutex);
    ASSERT_EQ(1u, pasteboard->writes.size());
    const auto afterWrite = pasted->time_since_epoch() - pasteboard->writes[0].at;
    EXPECT_GE(afterWrite, ClipboardSync::pasteAfterAllFiles);
    EXPECT_LT(afterWrite, ClipboardSync::pasteAfterAllFiles + 2s);
}

}  // namespace
}  // namespace orvane::e2e
