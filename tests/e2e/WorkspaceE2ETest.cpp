// A session's workspace end to end: the real host server and sessions over
// the simulated desktop, with the real app catalog, rail engine and
// accessibility bridge, and a phone that mirrors the rail, follows the focus
// and the app lists, and streams an app it opens on a stage of its own.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/LoopbackHost.h"
#include "tests/platform/media/support/OutsideTools.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane::e2e {
namespace workspace_e2e_test {
namespace {

constexpr auto streamWait = 60s;

// Every message that arrives within `span`.
std::vector<ControlMessage> collect(TestClient& phone, std::chrono::milliseconds span) {
    std::vector<ControlMessage> messages;
    const auto end = std::chrono::steady_clock::now() + span;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (auto message = phone.receive(left)) messages.push_back(std::move(*message));
    }
    return messages;
}

template <class T>
size_t countOf(const std::vector<ControlMessage>& messages) {
    size_t count = 0;
    for (const auto& message : messages) count += message.get<T>() != nullptr;
    return count;
}

// What Pillow reads a PNG's size as: "WxH", or why it could not.
std::string pillowSize(const Bytes& png, const std::filesystem::path& folder) {
    const auto file = folder / "icon.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return testing::runPython(
        folder, "import sys\nfrom PIL import Image\nw, h = Image.open(sys.argv[1]).size\nprint(f'{w}x{h}')\n",
        "'" + file.string() + "'");
}

class WorkspaceE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<LoopbackHost>(LoopbackHost::Options{
            .makers = LoopbackHost::workspaceMakers, .appCatalogFolder = folder.path() / "data", .realRail = true});
        ASSERT_TRUE(host->started()) << host->failure();
    }
    void TearDown() override { host.reset(); }

    // A welcomed phone that has had its first app list (drawing the icons on
    // the main queue takes a loaded machine seconds) and what followed it.
    std::optional<LoopbackHost::Welcomed> settledPhone(TestClient::Options options = iPhone()) {
        auto welcomed = host->connectWelcomed(std::move(options));
        EXPECT_TRUE(welcomed) << (welcomed ? "" : welcomed.error());
        if (!welcomed) return std::nullopt;
        EXPECT_TRUE(welcomed->client.receiveCase<ControlMessage::AppCatalog>(streamWait));
        (void)collect(welcomed->client, 1s);
        return std::move(*welcomed);
    }

    testing::TemporaryFolder folder;
    std::unique_ptr<LoopbackHost> host;
};

TEST_F(WorkspaceE2ETest, TheRailComesWithOneIconFollowUpAndThenRestsWhileNothingChanges) {
    if (!testing::hasPillow()) GTEST_SKIP() << "python3 with Pillow (python3-pil) is not available to read the icons";
    auto phone = settledPhone();
    ASSERT_TRUE(phone);
    auto& client = phone->client;
    ASSERT_TRUE(client.send(ControlMessage::RequestWindowRail{}));
    const auto first = client.receiveCase<ControlMessage::WindowRailSnapshot>(wait);
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->snapshot.entries.empty());
    for (const auto& entry : first->snapshot.entries) EXPECT_FALSE(entry.iconPNG) << entry.id;
    const auto followUp = client.receiveCase<ControlMessage::WindowRailSnapshot>(wait);
    ASSERT_TRUE(followUp);
    EXPECT_EQ(followUp->snapshot.entries.size(), first->snapshot.entries.size());
    size_t icons = 0;
    std::set<std::string> bundles;
    for (const auto& entry : followUp->snapshot.entries) {
        if (!entry.iconPNG) continue;
        ++icons;
        EXPECT_TRUE(bundles.insert(entry.bundleID).second) << "two icons for " << entry.bundleID;
        EXPECT_EQ(pillowSize(*entry.iconPNG, folder.path()), "160x160") << entry.bundleID;
    }
    EXPECT_GT(icons, 0u);
    // The 4 s sync tick looks again and finds nothing new.
    const auto quiet = collect(client, 5s);
    EXPECT_EQ(countOf<ControlMessage::WindowRailSnapshot>(quiet), 0u);
}

TEST_F(WorkspaceE2ETest, FocusingTerminalOnTheRailBringsAForcedSnapshotAndItsFocusState) {
    auto phone = settledPhone();
    ASSERT_TRUE(phone);
    auto& client = phone->client;
    ASSERT_TRUE(client.send(ControlMessage::RequestWindowRail{}));
    const auto rail = client.receiveCase<ControlMessage::WindowRailSnapshot>(wait);
    ASSERT_TRUE(rail);
    std::optional<std::string> terminal;
    for (const auto& entry : rail->snapshot.entries) {
        if (entry.bundleID == "com.apple.Terminal") terminal = entry.id;
    }
    ASSERT_TRUE(terminal) << "Terminal is not on the rail";
    ASSERT_TRUE(client.send(ControlMessage::FocusWindowRailItem{.id = *terminal}));
    bool activeSnapshot = false, focusState = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(activeSnapshot && focusState) && std::chrono::steady_clock::now() < end) {
        auto message = client.receive(1s);
        if (!message) continue;
        if (const auto* snapshot = message->get<ControlMessage::WindowRailSnapshot>()) {
            const auto& entries = snapshot->snapshot.entries;
            const auto active = snapshot->snapshot.activeIndex;
            if (active >= 0 && static_cast<size_t>(active) < entries.size() && entries[active].id == *terminal)
                activeSnapshot = true;
        }
        if (const auto* focus = message->get<ControlMessage::FocusStateChanged>()) {
            if (focus->state.appBundleID == "com.apple.Terminal") focusState = true;
        }
    }
    EXPECT_TRUE(activeSnapshot) << "no snapshot with Terminal active";
    EXPECT_TRUE(focusState) << "no focus state for Terminal";
}

TEST_F(WorkspaceE2ETest, AnAppThatLaunchesBringsOneWindowListAndOneAppList) {
    auto phone = settledPhone();
    ASSERT_TRUE(phone);
    host->desktop.model->launchApp({.pid = 910, .bundleID = "com.example.Sketch", .name = "Sketch"});
    const auto after = collect(phone->client, 3s);
    EXPECT_EQ(countOf<ControlMessage::WindowList>(after), 1u);
    ASSERT_EQ(countOf<ControlMessage::AppCatalog>(after), 1u);
    bool listed = false;
    for (const auto& message : after) {
        if (const auto* catalog = message.get<ControlMessage::AppCatalog>()) {
            for (const auto& app : catalog->apps) listed = listed || app.bundleID == "com.example.Sketch";
        }
    }
    EXPECT_TRUE(listed);
}

TEST_F(WorkspaceE2ETest, NotesOpenedOnAStageOfItsOwnIsStreamed) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    auto media = TestMediaClient::open();
    ASSERT_TRUE(media);
    auto options = iPhone();
    options.clientUDPPort = media->port();
    auto phone = settledPhone(options);
    ASSERT_TRUE(phone);
    auto& client = phone->client;
    ASSERT_TRUE(media->registerWith(host->mediaPort(), *client.sessionCrypto(), wait));
    StreamConfig config = phone->welcome.negotiatedConfig;
    config.mode = CaptureMode::physicalDisplay;
    config.codec = VideoCodecType::h264High;
    config.fps = 30;
    config.displayID.reset();
    ASSERT_TRUE(client.send(ControlMessage::StartStream{.config = config}));
    ASSERT_TRUE(client.receiveCase<ControlMessage::HostStats>(streamWait));

    constexpr int width = 1280, height = 800;
    ASSERT_TRUE(client.send(ControlMessage::FocusOrLaunchApp{.bundleID = "com.apple.Notes",
                                                             .targetWidthPx = width,
                                                             .targetHeightPx = height,
                                                             .scaleFactor = 1,
                                                             .useVirtualStage = true}));
    const auto displays = client.receiveCase<ControlMessage::DisplayList>(streamWait);
    ASSERT_TRUE(displays);
    EXPECT_TRUE(std::ranges::any_of(displays->displays, [](const DisplayInfo& d) { return d.isVirtual; }));
    ASSERT_TRUE(client.receiveCase<ControlMessage::WindowList>(streamWait));
    ASSERT_TRUE(client.sendHeartbeat());

    // The window list can come before the window has landed on its stage:
    // frames captured in between show the stage's bare background. The stage
    // must show Notes within the stream wait, from a keyframe captured after
    // the list and decoded on its own.
    const size_t centre = (static_cast<size_t>(height / 2) * width + width / 2) * 3;
    const auto askForKeyframe = [&] { return client.send(ControlMessage::RequestKeyframe{.reason = "test"}); };
    const auto deadline = std::chrono::steady_clock::now() + streamWait;
    std::vector<uint8_t> picture;
    do {
        const uint32_t sinceUs = captureClockNowUs();
        ASSERT_TRUE(askForKeyframe());
        const auto received = media->receiveUntil(
            *client.sessionCrypto(),
            [&](const TestMediaClient::Received& sofar) { return decodableSince(sofar.frames, sinceUs).has_value(); },
            streamWait, [&] { (void)(client.keepAlive() && askForKeyframe()); });
        const auto fromKey = decodableSince(received.frames, sinceUs);
        ASSERT_TRUE(fromKey) << received.frames.size() << " frames, none decodable after the staging";
        const auto stream = writeStreamFile(*fromKey, folder.path());
        ASSERT_TRUE(stream);
        picture = lastDecodedPicture(*stream, width, height);
        ASSERT_FALSE(picture.empty());
    } while (!isNotesColour(&picture[centre]) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(isNotesColour(&picture[centre]))
        << fmt::format("#{:02X}{:02X}{:02X}", picture[centre], picture[centre + 1], picture[centre + 2]);
}

}  // namespace
}  // namespace workspace_e2e_test
}  // namespace orvane::e2e
