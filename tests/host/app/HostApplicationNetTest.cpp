// The whole object graph on real threads and loopback sockets.

#include "host/app/HostApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/net/NetIo.h"
#include "platform/runtime/ThreadRuntime.h"
#include "platform/store/AtomicFile.h"
#include "tests/platform/net/support/LoopbackClient.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

struct ApplicationBed {
    ApplicationBed() {
        runtime.mainQueue()->sync([&] {
            auto built = HostApplication::build(runtime, io,
                                                {.arguments = {"orvane-host"},
                                                 .commandLine = {.controlPort = 0,
                                                                 .mediaPort = 0,
                                                                 .punchPort = 0,
                                                                 .listenAddress = "127.0.0.1",
                                                                 .noAdvertise = true},
                                                 .folders = AppFolders::underRoot(folder.path()),
                                                 .printOut = [this](std::string_view text) { print(text); }});
            ASSERT_TRUE(built) << built.error();
            application = std::move(*built);
            application->launch();
        });
    }
    ~ApplicationBed() {
        if (application) application->server().stop();
        runtime.mainQueue()->sync([&] { application.reset(); });
    }

    void print(std::string_view text) {
        std::lock_guard guard(mutex);
        out.append(text);
    }
    std::string printed() {
        std::lock_guard guard(mutex);
        return out;
    }
    std::string lastLink() {
        const std::string text = printed();
        const auto at = text.rfind("orvane://pair?d=");
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    }
    // Polls `done` every 10 ms for at most `timeout`.
    template <class F>
    bool waitFor(F done, std::chrono::milliseconds timeout = 20s) {
        for (auto waited = 0ms; waited < timeout; waited += 10ms) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    std::filesystem::path imageFile() const {
        return application->folders().dataFolder() / HostApplication::pairingImageName;
    }

    testing::TemporaryFolder folder;
    ThreadRuntime runtime;
    NetIo io{runtime};
    std::unique_ptr<HostApplication> application;
    std::mutex mutex;
    std::string out;
};

TEST(HostApplicationNetTest, AKeyResetRewritesTheImageAndThePrintedLink) {
    ApplicationBed bed;
    ASSERT_TRUE(bed.application);
    ASSERT_TRUE(bed.waitFor([&] { return bed.printed().find("状态: 就绪 · 等待连接") != std::string::npos; }));
    // The link follows once every listener is bound.
    ASSERT_TRUE(bed.waitFor([&] { return !bed.lastLink().empty(); }));
    auto secretOf = [](const std::string& link) {
        const auto record = HostEndpointRecord::fromPairingURI(link);
        return record ? record->secretKeyBase64 : std::string();
    };
    const std::string secret = secretOf(bed.lastLink());
    ASSERT_FALSE(secret.empty());
    const auto imageBefore = AtomicFile::read(bed.imageFile(), 64 << 20);
    ASSERT_TRUE(imageBefore);
    bed.runtime.mainQueue()->async([&] { bed.application->model().resetPairingKey(); });
    ASSERT_TRUE(bed.waitFor([&] { return secretOf(bed.lastLink()) != secret; }));
    EXPECT_FALSE(secretOf(bed.lastLink()).empty());
    EXPECT_TRUE(bed.waitFor([&] { return AtomicFile::read(bed.imageFile(), 64 << 20) != imageBefore; }));
}

TEST(HostApplicationNetTest, StopReturnsPromptlyWithClientsConnectedAndASecondStopIsHarmless) {
    ApplicationBed bed;
    ASSERT_TRUE(bed.application);
    auto& server = bed.application->server();
    ASSERT_TRUE(bed.waitFor([&] { return server.running() && server.boundControlPort() != 0; }));
    std::vector<testing::LoopbackSocket> clients;
    for (int client = 0; client < 6; ++client) {
        // Six machines: one address holds at most four waiting places.
        const std::string from = "127.0.0." + std::to_string(1 + client);
        clients.push_back(testing::LoopbackSocket::tcpConnectFrom(from.c_str(), server.boundControlPort()));
        ASSERT_TRUE(clients.back().isOpen());
        // Half a frame header: the connection waits for the rest of its
        // hello (a whole bogus header would close it at once, racing the
        // count below).
        clients.back().write(Bytes(2, 0x00));
    }
    const auto waiting = [&] {
        return server.serverQueue()->sync([&] { return server.debugState().gate.waitingSources.size(); });
    };
    ASSERT_TRUE(bed.waitFor([&] { return waiting() >= 6; }));
    const auto started = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(server.running());
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(clients.front().read(16).empty()) << "a waiting connection is closed";
    EXPECT_TRUE(bed.waitFor([&] { return bed.printed().ends_with("状态: 需要处理\n"); }));
}

TEST(HostApplicationNetTest, TheCatalogListsTheDesktopsRunningAppsWithIcons) {
    ApplicationBed bed;
    ASSERT_TRUE(bed.application);
    std::mutex listedMutex;
    std::optional<std::vector<MacAppInfo>> listed;
    auto notesOf = [&] { return std::ranges::find(*listed, std::string("com.apple.Notes"), &MacAppInfo::bundleID); };
    // On a loaded machine the icons' trip to the main queue can miss its
    // deadline; the icons it drew are then in the next listing.
    for (int listing = 0; listing < 3; ++listing) {
        {
            std::lock_guard guard(listedMutex);
            if (listed && notesOf() != listed->end() && notesOf()->iconPNG) break;
            listed.reset();
        }
        bed.application->appCatalog()->fetchApps({}, [&](std::vector<MacAppInfo> apps) {
            std::lock_guard guard(listedMutex);
            listed = std::move(apps);
        });
        ASSERT_TRUE(bed.waitFor([&] {
            std::lock_guard guard(listedMutex);
            return listed.has_value();
        }));
    }
    std::lock_guard guard(listedMutex);
    const auto notes = notesOf();
    ASSERT_NE(notes, listed->end());
    EXPECT_TRUE(notes->isRunning);
    EXPECT_TRUE(notes->iconPNG.has_value());
    EXPECT_EQ(std::ranges::count(*listed, std::string("com.vardel.orvane.mac"), &MacAppInfo::bundleID), 0);
}

// Each session's engines carry a window magnet that moves windows through
// the host's one app catalog, on the desktop the host runs on.
TEST(HostApplicationNetTest, EachSessionsEnginesCarryAWindowMagnetOverTheHostsCatalog) {
    ApplicationBed bed;
    ASSERT_TRUE(bed.application);
    const auto parts = bed.application->streamEngineParts();
    EXPECT_EQ(parts.appCatalog, bed.application->appCatalog());
    EXPECT_EQ(parts.workspace, bed.application->desktopServices().workspace);
    EXPECT_EQ(parts.accessibility, bed.application->desktopServices().accessibility);
    EXPECT_TRUE(LiveStreamEngines::make(parts).windowMagnet);
}

}  // namespace
}  // namespace orvane
