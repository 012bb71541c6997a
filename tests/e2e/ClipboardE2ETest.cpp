// The clipboard between a phone and the simulated desktop, through real
// sessions on the loopback: the client's text lands on the pasteboard,
// another app's copy reaches the client, and files put on the pasteboard
// with autoPaste make the session paste.

#include <gtest/gtest.h>

#include <mutex>

#include "host/input/ClipboardSync.h"
#include "host/input/IdleInputServices.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/host/input/support/FileTestRoot.h"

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
    void closeTargetWindow(const std::string&, std::optional<uint32_t>) override {}
    void requestAccessibilityPermissionPrompt() override {}

    std::mutex mutex;
    std::vector<std::pair<InputEvent, std::chrono::steady_clock::time_point>> events;
};

// The pasteboard noting when the file items were written.
class TimedPasteboard final : public Pasteboard {
  public:
    explicit TimedPasteboard(std::shared_ptr<Pasteboard> inner) : inner_(std::move(inner)) {}
    int64_t changeCount() const override { return inner_->changeCount(); }
    std::vector<std::string> types() const override { return inner_->types(); }
    std::optional<std::string> string(std::string_view type) const override { return inner_->string(type); }
    std::optional<std::vector<uint8_t>> data(std::string_view type) const override { return inner_->data(type); }
    std::optional<std::vector<std::string>> stringList(std::string_view type) const override {
        return inner_->stringList(type);
    }
    int64_t clearContents() override { return inner_->clearContents(); }
    bool setString(std::string_view text, std::string_view type) override { return inner_->setString(text, type); }
    bool setData(std::vector<uint8_t> data, std::string_view type) override {
        return inner_->setData(std::move(data), type);
    }
    bool setStringList(std::vector<std::string> list, std::string_view type) override {
        return inner_->setStringList(std::move(list), type);
    }
    bool writeItems(std::vector<PasteboardItem> items) override {
        {
            std::lock_guard guard(mutex);
            writes.push_back(std::chrono::steady_clock::now());
        }
        return inner_->writeItems(std::move(items));
    }

    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> writes;

  private:
    std::shared_ptr<Pasteboard> inner_;
};

class ClipboardE2ETest : public LoopbackHostTest {
  protected:
    SessionEngineMakers makers() override {
        SessionEngineMakers makers;
        makers.inputInjector = [this] { return injector; };
        makers.clipboardSync = [this] {
            return ClipboardSync::create(
                {.runtime = runtime, .pasteboard = pasteboard, .workspace = desktop.workspace, .policy = files.policy()});
        };
        return makers;
    }
    std::optional<std::string> pasteboardText() {
        return runtime.mainQueue()->sync([&] { return pasteboard->string(pasteboard_type::string); });
    }

    testing::FileTestRoot files;
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::shared_ptr<TimedPasteboard> pasteboard = std::make_shared<TimedPasteboard>(desktop.pasteboard);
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

    desktop.pasteboard->copy({SimulatedPasteboard::textItem("copied on the desktop")});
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
    EXPECT_GE(*pasted - pasteboard->writes[0], ClipboardSync::pasteAfterAllFiles);
    EXPECT_LT(*pasted - pasteboard->writes[0], ClipboardSync::pasteAfterAllFiles + 2s);
}

}  // namespace
}  // namespace orvane::e2e
