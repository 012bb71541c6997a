// Client input over the real session on the loopback: input datagrams reach
// the session's injector and post, on the host's simulated desktop, exactly
// what the injector's own test posts on virtual time; a closing session
// lifts a held button.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/input/DesktopInputParts.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/host/input/support/GoldenInputSession.h"
#include "tests/host/input/support/InputTestDesktop.h"

namespace orvane::e2e {
namespace {

class InputE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<LoopbackHost>(LoopbackHost::Options{
            .sceneJson = std::string(testing::inputTestSceneJson), .makers = [this](LoopbackHost& made) {
                poster = std::make_shared<testing::RecordingPoster>(made.desktop.eventPoster);
                SessionEngineMakers makers;
                makers.inputInjector = [&made, poster = poster] {
                    auto parts = inputInjectorParts(made.runtime, made.desktop.services, made.windows);
                    parts.poster = poster;
                    auto injector = InputInjector::create(parts);
                    // What a stream of the virtual display would set.
                    injector->updateCaptureTarget(CaptureMode::virtualDisplay, testing::goldenCaptureBounds,
                                                  std::nullopt);
                    return injector;
                };
                return makers;
            }});
        ASSERT_TRUE(host->started()) << host->failure();
    }
    void TearDown() override { host.reset(); }

    // The phone welcomed and its media socket registered.
    struct Phone {
        TestClient control;
        TestMediaClient media;
    };
    std::optional<Phone> connectPhone() {
        auto media = TestMediaClient::open();
        if (!media) return std::nullopt;
        auto options = iPhone();
        options.clientUDPPort = media->port();
        auto welcomed = host->connectWelcomed(options);
        if (!welcomed) return std::nullopt;
        if (!media->registerWith(host->mediaPort(), *welcomed->client.sessionCrypto(), wait)) return std::nullopt;
        return Phone{std::move(welcomed->client), std::move(*media)};
    }

    // Collects posted lines until `count` have come or the time is up.
    std::vector<std::string> postedLines(size_t count) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (auto& line : poster->take()) lines.push_back(std::move(line));
            std::this_thread::sleep_for(5ms);
        }
        for (auto& line : poster->take()) lines.push_back(std::move(line));
        return lines;
    }

    std::unique_ptr<LoopbackHost> host;
    std::shared_ptr<testing::RecordingPoster> poster;
};

TEST_F(InputE2ETest, InputDatagramsPostTheGoldenSessionOnTheHostsDesktop) {
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    std::vector<std::string> expected;
    for (const auto& step : testing::goldenInputSession()) {
        ASSERT_TRUE(phone->media.sendInput(host->mediaPort(), *phone->control.sessionCrypto(), step.event));
        expected.insert(expected.end(), step.posted.begin(), step.posted.end());
    }
    EXPECT_EQ(postedLines(expected.size()), expected);
    const auto notes = host->desktop.model->app(300);
    ASSERT_TRUE(notes);
    EXPECT_EQ(std::get<std::string>(notes->focusPath.back().attributes.at(0).second), testing::goldenTypedText);
}

TEST_F(InputE2ETest, ClosingTheSessionLiftsAHeldButton) {
    auto phone = connectPhone();
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->media.sendInput(host->mediaPort(), *phone->control.sessionCrypto(),
                                       InputEvent::mouseButton(0, true, 0.5f, 0.5f, 1)));
    const auto pressed = postedLines(3);
    ASSERT_EQ(pressed.size(), 3u);
    EXPECT_EQ(pressed.back(), "type=1 flags=0x0 at=(2559.5,397) f1=1 f42=0x4f5256414e01");
    phone.reset();  // the phone goes away; the session closes
    EXPECT_EQ(postedLines(1), (std::vector<std::string>{"type=2 flags=0x0 at=(2559.5,397) f1=1 f42=0x4f5256414e01"}));
}

}  // namespace
}  // namespace orvane::e2e
