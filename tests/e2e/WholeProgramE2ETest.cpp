// orvane-host as a whole program, every component real, driven by one phone
// session from its printed link over a scene of our own: the lists and
// icons, a click and the focus that follows it, typing, the clipboard and a
// file, the window rail, launching an installed app, every capture mode, a
// permission request from the dashboard, and a clean stop.

#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/control/ControlMessage.h"
#include "host/seat/IsolatedSeatManager.h"
#include "platform/desktop/DefaultDesktopScene.h"
#include "tests/e2e/TestMediaClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/e2e/support/PairedPhone.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace whole_program_e2e_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Start-up builds the graph and probes the encoders, and a stream's first
// frames wait for the capture and the encoder; under the sanitizers on a
// busy machine each takes seconds. Every wait is bounded.
constexpr auto arrives = 20s;
constexpr size_t framesToDecode = 6;

// The scene's additions to the default desktop: an app that is installed
// but not running, and a focused text field in Notes.
constexpr std::string_view sketchBundle = "com.example.Sketch";
constexpr std::string_view notesBundle = "com.apple.Notes";
constexpr std::string_view safariBundle = "com.apple.Safari";
constexpr std::string_view terminalBundle = "com.apple.Terminal";
constexpr uint32_t safariWindow = 201;
constexpr uint32_t notesWindow = 205;
// A point of Terminal's window that no window above it covers, on the main
// display of 1512 × 982 points.
constexpr double terminalX = 1250, terminalY = 300;
constexpr double mainWidth = 1512, mainHeight = 982;
// The phone: an iPad, so the capture modes have a size of their own.
constexpr int64_t padWidth = 2388, padHeight = 1668;

std::string sceneJson() {
    auto scene = nlohmann::json::parse(defaultDesktopSceneJson());
    for (auto& app : scene["apps"]) {
        if (app["bundleID"] == notesBundle) {
            app["focusPath"] = nlohmann::json::array(
                {{{"role", "AXTextArea"}, {"settable", {"AXValue"}}, {"attributes", {{"AXValue", ""}}}}});
        }
    }
    scene["installedApps"] =
        nlohmann::json::array({{{"bundleID", sketchBundle},
                                {"name", "Sketch"},
                                {"bundlePath", "/Applications/Sketch.app"},
                                {"launchMs", 400},
                                {"window", {{"x", 300}, {"y", 200}, {"width", 800}, {"height", 600}}}}});
    return scene.dump();
}

// A PNG's size from its header: "WxH", or empty when it is not a PNG.
std::string pngSize(const Bytes& png) {
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || !std::equal(std::begin(signature), std::end(signature), png.begin())) return {};
    const auto be32 = [&](size_t at) {
        return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
    };
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

template <class T>
size_t countOf(const std::vector<ControlMessage>& messages) {
    return static_cast<size_t>(
        std::ranges::count_if(messages, [](const ControlMessage& message) { return message.get<T>() != nullptr; }));
}

template <class T>
std::vector<T> allOf(const std::vector<ControlMessage>& messages) {
    std::vector<T> found;
    for (const auto& message : messages) {
        if (const auto* value = message.get<T>()) found.push_back(*value);
    }
    return found;
}

// The messages' case names in order, for a failure's message.
std::string names(const std::vector<ControlMessage>& messages) {
    std::string text;
    for (const auto& message : messages) text += std::string(message.caseName()) + " ";
    return text;
}

bool listsWindow(const std::vector<WindowInfo>& windows, uint32_t number) {
    return std::ranges::any_of(windows, [&](const WindowInfo& window) { return window.windowID == number; });
}

bool railHasWindow(const WindowRailSnapshot& snapshot, uint32_t number) {
    return std::ranges::any_of(snapshot.entries, [&](const auto& entry) { return entry.windowNumber == number; });
}

std::optional<std::string> railActiveBundle(const WindowRailSnapshot& snapshot) {
    const auto active = snapshot.activeIndex;
    if (active < 0 || static_cast<size_t>(active) >= snapshot.entries.size()) return std::nullopt;
    return snapshot.entries[static_cast<size_t>(active)].bundleID;
}

Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool anyFileNamed(const std::filesystem::path& root, std::string_view name) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == name) return true;
    }
    return false;
}

// The simulated desktop's journal as the program appends it: one JSON
// object per line, read as far as whole lines go.
class DesktopJournal {
  public:
    explicit DesktopJournal(std::filesystem::path file) : file_(std::move(file)) {}

    // How many entries were read so far: a mark for `since`.
    size_t mark() {
        readMore();
        return entries_.size();
    }
    // The entries from `mark` on that `accept` takes.
    template <class Accept>
    std::vector<nlohmann::json> since(size_t mark, Accept accept) {
        readMore();
        std::vector<nlohmann::json> found;
        for (size_t at = mark; at < entries_.size(); ++at) {
            if (accept(entries_[at])) found.push_back(entries_[at]);
        }
        return found;
    }
    // The first entry from `mark` on that `accept` takes, waiting up to `timeout`.
    template <class Accept>
    std::optional<nlohmann::json> waitFor(size_t mark, Accept accept, std::chrono::milliseconds timeout,
                                          const std::function<void()>& meanwhile) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            if (auto found = since(mark, accept); !found.empty()) return found.front();
            if (Clock::now() > end) return std::nullopt;
            meanwhile();
            std::this_thread::sleep_for(20ms);
        }
    }
    const std::vector<nlohmann::json>& entries() {
        readMore();
        return entries_;
    }

  private:
    void readMore() {
        std::ifstream in(file_, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            offset_ += line.size() + 1;
            auto entry = nlohmann::json::parse(line, nullptr, false);
            EXPECT_FALSE(entry.is_discarded()) << line;
            if (!entry.is_discarded()) entries_.push_back(std::move(entry));
        }
    }

    std::filesystem::path file_;
    size_t offset_ = 0;
    std::vector<nlohmann::json> entries_;
};

// A journal entry of `effect` whose fields hold `values`.
auto effect(std::string name, nlohmann::json values = nlohmann::json::object()) {
    return [name = std::move(name), values = std::move(values)](const nlohmann::json& entry) {
        if (entry.value("effect", "") != name) return false;
        for (const auto& [key, value] : values.items()) {
            if (!entry.contains(key) || entry[key] != value) return false;
        }
        return true;
    };
}

bool closeTo(const nlohmann::json& number, double expected) {
    return number.is_number() && std::abs(number.get<double>() - expected) <= 1.0;
}

class WholeProgramE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v ffprobe >/dev/null 2>&1") != 0 ||
            std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
        }
        ports.dashboard = testing::freeLoopbackPort(SOCK_STREAM);
        std::ofstream(root / "scene.json") << sceneJson();
        auto arguments = testing::HostProcess::testArguments(ports);
        arguments.insert(arguments.end(), {"--scene", (root / "scene.json").string(), "--desktop-journal",
                                           (root / "desktop.jsonl").string()});
        host.emplace(root.path(), arguments);
        ASSERT_TRUE(host->started());
        link = testing::printedPairingLink(*host, testing::hostStartTimeout);
        ASSERT_FALSE(link.empty()) << host->errorOutput();
        // The dashboard prints its line as it starts, beside the server's.
        const auto isDashboard = [](const std::string& line) { return line.starts_with("控制台: "); };
        if (std::ranges::none_of(host->lines(), isDashboard))
            (void)host->waitForLine(isDashboard, testing::hostStartTimeout);
        for (const auto& line : host->lines()) {
            if (isDashboard(line)) dashboardLogin = line.substr(std::string_view("控制台: ").size());
        }
    }
    void TearDown() override {
        if (host && host->started()) (void)host->signalAndWait(SIGTERM, 10s);
        if (HasFailure() && host) {
            const auto output = host->errorOutput();
            std::printf("the host's log, its end:\n%s\n",
                        output.substr(output.size() > 12000 ? output.size() - 12000 : 0).c_str());
        }
    }

    const PairingCrypto& crypto() const { return *phone->control.sessionCrypto(); }

    // The phone's heartbeat, at most once a second: a session that hears
    // none for 12 s is closed.
    void beat() {
        if (Clock::now() - lastBeat < 1s) return;
        lastBeat = Clock::now();
        (void)phone->control.sendHeartbeat();
    }
    // The next message within `timeout`, beating meanwhile.
    std::optional<ControlMessage> receive(Clock::time_point end) {
        for (;;) {
            beat();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            if (auto message = phone->control.receive(std::min<std::chrono::milliseconds>(left, 500ms))) return message;
            if (phone->control.isClosedByHost()) return std::nullopt;
        }
    }
    // Every message that arrives within `span`.
    std::vector<ControlMessage> collect(std::chrono::milliseconds span) {
        std::vector<ControlMessage> messages;
        const auto end = Clock::now() + span;
        while (auto message = receive(end)) messages.push_back(std::move(*message));
        return messages;
    }
    // Every message until `done` holds for what came so far (or `timeout`
    // passes); `met` tells which.
    template <class Done>
    std::vector<ControlMessage> collectUntil(Done done, std::chrono::milliseconds timeout, bool& met) {
        std::vector<ControlMessage> messages;
        const auto end = Clock::now() + timeout;
        met = false;
        while (!met) {
            auto message = receive(end);
            if (!message) break;
            messages.push_back(std::move(*message));
            met = done(messages);
        }
        return messages;
    }
    // Skips messages until one of case T arrives.
    template <class T>
    std::optional<T> receiveCase(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (auto message = receive(end)) {
            if (const auto* found = message->get<T>()) return *found;
        }
        return std::nullopt;
    }

    // The windows the catalog keeps as staged, as its file has them now.
    nlohmann::json stagedWindows() const {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(root.path(), error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename() != "staged_windows.json") continue;
            std::ifstream in(it->path());
            return nlohmann::json::parse(in, nullptr, false);
        }
        return nlohmann::json();
    }

    // The welcome's configuration in `mode`, at the iPad's size, 30 fps.
    StreamConfig configFor(CaptureMode mode) const {
        StreamConfig config = phone->welcome.negotiatedConfig;
        config.mode = mode;
        config.codec = VideoCodecType::h264High;
        config.width = padWidth;
        config.height = padHeight;
        config.scaleFactor = 2;
        config.fps = 30;
        config.displayID.reset();
        return config;
    }

    // The first statistics of a stream other than `width` × `height`, or of
    // exactly that size when `exact`; the tick reports the old stream until
    // the new one runs.
    std::optional<ControlMessage::HostStats> statsOfSize(int64_t width, int64_t height, bool exact) {
        const auto deadline = Clock::now() + testing::hostStartTimeout;
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto stats = receiveCase<ControlMessage::HostStats>(left);
            if (!stats) return std::nullopt;
            if (stats->activeWidth <= 0 || stats->activeHeight <= 0) continue;
            const bool same = stats->activeWidth == width && stats->activeHeight == height;
            if (same == exact) return stats;
        }
        return std::nullopt;
    }

    // Whole frames of the stream now running, from a keyframe on, the last
    // captured after this call.
    std::vector<ReassembledVideoFrame> framesFromKeyframe() {
        const uint32_t from = e2e::captureClockNowUs();
        (void)phone->control.send(ControlMessage::RequestKeyframe{.reason = "test"});
        const auto received = phone->media.receiveUntil(
            crypto(),
            [&](const e2e::TestMediaClient::Received& sofar) {
                const auto decodable = e2e::decodableSince(sofar.frames, from);
                return decodable && decodable->size() >= framesToDecode;
            },
            testing::hostStartTimeout,
            [&] {
                beat();
                (void)phone->control.send(ControlMessage::RequestKeyframe{.reason = "test"});
            });
        return e2e::decodableSince(received.frames, from).value_or(std::vector<ReassembledVideoFrame>{});
    }

    // The stream now running decodes at the statistics' size.
    void expectFramesAtSize(const ControlMessage::HostStats& stats) {
        const auto frames = framesFromKeyframe();
        ASSERT_FALSE(frames.empty()) << host->errorOutput();
        const auto probed = e2e::probeFrames(frames, root.path());
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->codecName, "h264");
        EXPECT_EQ(probed->width, stats.activeWidth);
        EXPECT_EQ(probed->height, stats.activeHeight);
    }

    testing::TemporaryFolder root;
    testing::HostProcess::Ports ports = testing::HostProcess::Ports::freeOnLoopback();
    std::optional<testing::HostProcess> host;
    std::string link;
    std::string dashboardLogin;
    std::optional<e2e::PairedPhone> phone;
    Clock::time_point lastBeat{};
    DesktopJournal journal{root / "desktop.jsonl"};
};

TEST_F(WholeProgramE2ETest, OnePhoneSessionOverEveryComponent) {
    // 1. The welcome, then the window list and the app list with their icons.
    auto connected = e2e::connectPairedPhone(
        link, ports,
        {.deviceName = "Ana's iPad",
         .capabilities = {.deviceClass = ClientDeviceClass::iPad,
                          .screenWidthPx = padWidth,
                          .screenHeightPx = padHeight,
                          .scaleFactor = 2,
                          .maxRefreshRate = 120,
                          .supportedCodecs = {VideoCodecType::h264High, VideoCodecType::hevcMain},
                          .supportsControlAEAD = true}});
    ASSERT_TRUE(connected) << connected.error() << host->errorOutput();
    phone.emplace(std::move(*connected));
    {
        SCOPED_TRACE("1: the first lists");
        // The session pushes its app list on its own; the window list is asked for.
        ASSERT_TRUE(phone->control.send(ControlMessage::RequestWindowList{}));
        bool met = false;
        const auto first = collectUntil(
            [](const auto& sofar) {
                return countOf<ControlMessage::WindowList>(sofar) > 0 && countOf<ControlMessage::AppCatalog>(sofar) > 0;
            },
            testing::hostStartTimeout, met);
        ASSERT_TRUE(met) << names(first);
        const auto windows = allOf<ControlMessage::WindowList>(first).front().windows;
        EXPECT_TRUE(listsWindow(windows, safariWindow));
        EXPECT_TRUE(listsWindow(windows, notesWindow));
        auto catalog = allOf<ControlMessage::AppCatalog>(first).front().apps;
        ASSERT_FALSE(catalog.empty());
        // On a loaded machine the icons' trip to the main queue can miss its
        // deadline; the icons drawn by then come with the next listing.
        const auto lacksAnIcon = [](const auto& apps) {
            return std::ranges::any_of(apps, [](const auto& app) { return !app.iconPNG; });
        };
        for (int ask = 0; ask < 3 && lacksAnIcon(catalog); ++ask) {
            ASSERT_TRUE(phone->control.send(ControlMessage::RequestAppCatalog{}));
            bool answered = false;
            const auto again =
                collectUntil([](const auto& sofar) { return countOf<ControlMessage::AppCatalog>(sofar) > 0; },
                             testing::hostStartTimeout, answered);
            ASSERT_TRUE(answered) << names(again);
            catalog = allOf<ControlMessage::AppCatalog>(again).back().apps;
        }
        for (const auto& app : catalog) {
            ASSERT_TRUE(app.iconPNG) << app.bundleID;
            EXPECT_EQ(pngSize(*app.iconPNG), "160x160") << app.bundleID;
        }
        // The installed app is offered, not running yet.
        const auto sketch = std::ranges::find_if(catalog, [](const auto& app) { return app.bundleID == sketchBundle; });
        ASSERT_NE(sketch, catalog.end());
        EXPECT_FALSE(sketch->isRunning);
    }

    // 2. The main display streamed; a click on Terminal's window.
    {
        SCOPED_TRACE("2: a click on Terminal");
        ASSERT_TRUE(
            phone->control.send(ControlMessage::StartStream{.config = configFor(CaptureMode::physicalDisplay)}));
        const auto stats = statsOfSize(0, 0, false);
        ASSERT_TRUE(stats) << host->errorOutput();
        expectFramesAtSize(*stats);
        (void)collect(2s);  // what the start pushed

        const float x = static_cast<float>(terminalX / mainWidth), y = static_cast<float>(terminalY / mainHeight);
        const size_t beforeClick = journal.mark();
        const auto clickedAt = Clock::now();
        ASSERT_TRUE(phone->media.sendInput(ports.media, crypto(), InputEvent::mouseButton(0, true, x, y, 1)));
        ASSERT_TRUE(phone->media.sendInput(ports.media, crypto(), InputEvent::mouseButton(0, false, x, y, 1)));
        const auto near = [&](const CursorPacket& cursor) {
            return std::abs(cursor.x - x) <= 0.002f && std::abs(cursor.y - y) <= 0.002f;
        };
        // Both sockets at once: the video fills the media socket's buffer
        // while the control connection is read.
        bool cursorSeen = false;
        std::optional<std::chrono::milliseconds> focusAfter, listAfter;
        std::vector<ControlMessage> after;
        for (const auto end = clickedAt + arrives; !(cursorSeen && focusAfter && listAfter) && Clock::now() < end;) {
            beat();
            if (!cursorSeen) cursorSeen = phone->media.receiveCursor(crypto(), near, 20ms).has_value();
            auto message = phone->control.receive(cursorSeen ? 100ms : 5ms);
            if (!message) continue;
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clickedAt);
            if (const auto* focus = message->get<ControlMessage::FocusStateChanged>();
                focus && focus->state.appBundleID == terminalBundle && !focusAfter) {
                focusAfter = since;
            }
            if (message->get<ControlMessage::WindowList>() && !listAfter) listAfter = since;
            after.push_back(std::move(*message));
        }
        EXPECT_TRUE(cursorSeen) << "no cursor datagram at the click";
        ASSERT_TRUE(focusAfter && listAfter) << names(after);
        EXPECT_EQ(countOf<ControlMessage::WindowList>(after), 1u) << names(after);
        std::printf("after the click: focus state %lld ms, window list %lld ms\n",
                    static_cast<long long>(focusAfter->count()), static_cast<long long>(listAfter->count()));
        // The list follows a click after about a quarter second; a sanitized
        // program on a loaded machine is let take several times that.
        EXPECT_LE(*listAfter, 3s);
        // The desktop got the click at the point the phone's maps to.
        const auto at = [](const nlohmann::json& entry) {
            return closeTo(entry.value("x", nlohmann::json()), terminalX) &&
                   closeTo(entry.value("y", nlohmann::json()), terminalY);
        };
        const auto down = journal.waitFor(
            beforeClick,
            [&](const auto& e) {
                return effect("postedEvent", {{"type", "leftMouseDown"}})(e) && at(e);
            },
            arrives, [&] { beat(); });
        EXPECT_TRUE(down) << "no click at the mapped point in the journal";
        EXPECT_FALSE(journal
                         .since(beforeClick,
                                [&](const auto& e) {
                                    return effect("postedEvent", {{"type", "leftMouseUp"}})(e) && at(e);
                                })
                         .empty());

        // Nothing changes for 5 s: the rail tick and the focus reconcile find
        // nothing new.
        const auto quiet = collect(5s);
        EXPECT_EQ(countOf<ControlMessage::FocusStateChanged>(quiet), 0u);
        EXPECT_EQ(countOf<ControlMessage::WindowList>(quiet), 0u);
        EXPECT_EQ(countOf<ControlMessage::WindowRailSnapshot>(quiet), 0u);
        EXPECT_EQ(countOf<ControlMessage::AppCatalog>(quiet), 0u);
    }

    // 3. Typing into Notes, the clipboard, and a file.
    {
        SCOPED_TRACE("3: typing, clipboard, file");
        ASSERT_TRUE(phone->control.send(ControlMessage::FocusOrLaunchApp{.bundleID = std::string(notesBundle)}));
        bool met = false;
        (void)collectUntil(
            [](const auto& sofar) {
                const auto focus = allOf<ControlMessage::FocusStateChanged>(sofar);
                return std::ranges::any_of(
                    focus, [](const auto& f) { return f.state.appBundleID == notesBundle && f.state.isEditableText; });
            },
            arrives, met);
        ASSERT_TRUE(met) << "no editable focus in Notes; " << host->errorOutput();
        const size_t beforeTyping = journal.mark();
        ASSERT_TRUE(phone->media.sendInput(ports.media, crypto(), InputEvent::unicodeText("héllo")));
        EXPECT_TRUE(journal.waitFor(beforeTyping, effect("fieldValue", {{"value", "héllo"}}), arrives, [&] { beat(); }))
            << "the typed text is not the field's value";

        const size_t beforeClipboard = journal.mark();
        ASSERT_TRUE(phone->control.send(ControlMessage::ClipboardText{.text = "from the phone", .changeCount = 1}));
        EXPECT_TRUE(journal.waitFor(beforeClipboard, effect("pasteboardWrite"), arrives, [&] { beat(); }));
        // A few of the clipboard's polls go by: the text does not come back,
        // and it was written once.
        const auto echo = collect(3s);
        EXPECT_EQ(countOf<ControlMessage::ClipboardText>(echo), 0u);
        const auto writes = journal.since(beforeClipboard, effect("pasteboardWrite"));
        ASSERT_EQ(writes.size(), 1u);
        // Only the types and the count are journalled, never the text.
        EXPECT_EQ(writes.front().dump().find("from the phone"), std::string::npos);

        const Bytes content = {'o', 'r', 'v', 0, 0xFF, 0x80, '\n', 'e'};
        ASSERT_TRUE(phone->control.send(ControlMessage::UploadFileToMac{
            .destinationDirectory = "", .fileName = "phone.bin", .data = content, .openAfterSave = false}));
        const auto saved = receiveCase<ControlMessage::UploadFileResult>(arrives);
        ASSERT_TRUE(saved && saved->savedPath) << host->errorOutput();
        EXPECT_TRUE(saved->savedPath->starts_with(root.path().string()));
        EXPECT_EQ(readBytes(*saved->savedPath), content);
        ASSERT_TRUE(phone->control.send(ControlMessage::RequestFileData{.path = *saved->savedPath}));
        const auto read = receiveCase<ControlMessage::FileDataResponse>(arrives);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->data, content);
    }

    // 4. The rail: a snapshot, its icons, focusing Safari and closing its window.
    {
        SCOPED_TRACE("4: the rail");
        ASSERT_TRUE(phone->control.send(ControlMessage::RequestWindowRail{}));
        const auto first = receiveCase<ControlMessage::WindowRailSnapshot>(arrives);
        ASSERT_TRUE(first) << host->errorOutput();
        ASSERT_TRUE(railHasWindow(first->snapshot, safariWindow));
        const auto icons = receiveCase<ControlMessage::WindowRailSnapshot>(arrives);
        ASSERT_TRUE(icons) << host->errorOutput();
        // The snapshot comes at once; the icons follow in one more.
        for (const auto& entry : first->snapshot.entries) EXPECT_FALSE(entry.iconPNG) << entry.id;
        EXPECT_TRUE(std::ranges::any_of(icons->snapshot.entries, [](const auto& e) { return e.iconPNG.has_value(); }));
        for (const auto& entry : icons->snapshot.entries) {
            if (entry.iconPNG) {
                EXPECT_EQ(pngSize(*entry.iconPNG), "160x160") << entry.id;
            }
        }
        std::string safariID;
        for (const auto& entry : icons->snapshot.entries) {
            if (entry.windowNumber == safariWindow) safariID = entry.id;
        }
        ASSERT_FALSE(safariID.empty());

        ASSERT_TRUE(phone->control.send(ControlMessage::FocusWindowRailItem{.id = safariID}));
        bool met = false;
        (void)collectUntil(
            [](const auto& sofar) {
                const auto snapshots = allOf<ControlMessage::WindowRailSnapshot>(sofar);
                const auto focus = allOf<ControlMessage::FocusStateChanged>(sofar);
                return std::ranges::any_of(
                           snapshots, [](const auto& s) { return railActiveBundle(s.snapshot) == safariBundle; }) &&
                       std::ranges::any_of(focus, [](const auto& f) { return f.state.appBundleID == safariBundle; });
            },
            arrives, met);
        EXPECT_TRUE(met) << "no forced snapshot or focus state for Safari; " << host->errorOutput();

        const size_t beforeClose = journal.mark();
        ASSERT_TRUE(phone->control.send(ControlMessage::CloseWindowRailItem{.id = safariID}));
        EXPECT_TRUE(journal.waitFor(beforeClose, effect("windowClose", {{"windowNumber", safariWindow}}), arrives, [&] {
            beat();
        })) << "Safari's window was not closed on the desktop";
        const auto closed = collectUntil(
            [](const auto& sofar) {
                const auto snapshots = allOf<ControlMessage::WindowRailSnapshot>(sofar);
                return std::ranges::any_of(snapshots,
                                           [](const auto& s) { return !railHasWindow(s.snapshot, safariWindow); });
            },
            arrives, met);
        ASSERT_TRUE(met) << "Safari's window is still on the rail: " << names(closed);
        ASSERT_TRUE(phone->control.send(ControlMessage::RequestWindowList{}));
        const auto list = receiveCase<ControlMessage::WindowList>(arrives);
        ASSERT_TRUE(list);
        EXPECT_FALSE(listsWindow(list->windows, safariWindow));
    }

    // 5. The installed app launched.
    {
        SCOPED_TRACE("5: launching Sketch");
        (void)collect(1s);
        const size_t beforeLaunch = journal.mark();
        ASSERT_TRUE(phone->control.send(ControlMessage::FocusOrLaunchApp{.bundleID = std::string(sketchBundle)}));
        EXPECT_TRUE(journal.waitFor(beforeLaunch, effect("appLaunch", {{"bundleID", sketchBundle}}), arrives, [&] {
            beat();
        })) << "Sketch was not launched";
        bool met = false;
        const auto after = collectUntil(
            [](const auto& sofar) {
                const auto catalogs = allOf<ControlMessage::AppCatalog>(sofar);
                return std::ranges::any_of(catalogs, [](const auto& c) {
                    return std::ranges::any_of(c.apps,
                                               [](const auto& a) { return a.bundleID == sketchBundle && a.isRunning; });
                });
            },
            arrives, met);
        ASSERT_TRUE(met) << host->errorOutput();
        auto all = after;
        for (auto& message : collect(2s)) all.push_back(std::move(message));
        // The launch's lists name it: its window, and the app running. (The
        // request's own reply, the window-map push on the activation and the
        // refresh after the launch each send lists.)
        const auto lists = allOf<ControlMessage::WindowList>(all);
        EXPECT_TRUE(std::ranges::any_of(lists, [](const auto& list) {
            return std::ranges::any_of(list.windows, [](const auto& w) { return w.bundleID == sketchBundle; });
        })) << names(all);
        std::printf("after the launch: %zu window lists, %zu app lists\n", lists.size(),
                    countOf<ControlMessage::AppCatalog>(all));
    }

    // 6. Every capture mode in turn.
    nlohmann::json staged;
    {
        SCOPED_TRACE("6: capture modes");
        for (const auto mode : {CaptureMode::virtualDisplay, CaptureMode::virtualMirror, CaptureMode::singleWindow,
                                CaptureMode::appStage}) {
            SCOPED_TRACE(std::string(toString(mode)));
            auto config = configFor(mode);
            if (mode == CaptureMode::virtualDisplay) {
                config.width = 1280, config.height = 720, config.scaleFactor = 1;
            }
            // A size of its own, so the statistics tell the new stream from
            // the one before.
            if (mode == CaptureMode::singleWindow) {
                config.windowID = notesWindow;
                config.width = 1600, config.height = 1200;
            }
            if (mode == CaptureMode::appStage) config.appBundleID = std::string(notesBundle);
            ASSERT_TRUE(phone->control.send(ControlMessage::UpdateStreamConfig{.config = config}));
            const auto stats = statsOfSize(config.width, config.height, true);
            ASSERT_TRUE(stats) << host->errorOutput();
            expectFramesAtSize(*stats);
            if (mode == CaptureMode::appStage) staged = stagedWindows();
        }

        // Trackpad only: what was on its way may still come, then a move of
        // the phone brings back neither a frame nor a cursor datagram.
        ASSERT_TRUE(
            phone->control.send(ControlMessage::UpdateStreamConfig{.config = configFor(CaptureMode::trackpadOnly)}));
        EXPECT_TRUE(e2e::streamGoesQuiet(*phone, ports.media, crypto(), Clock::now() + testing::hostStartTimeout))
            << host->errorOutput();

        // The isolated seat: its status, then why it cannot run: it is not installed.
        ASSERT_TRUE(
            phone->control.send(ControlMessage::UpdateStreamConfig{.config = configFor(CaptureMode::isolatedSeat)}));
        bool met = false;
        const auto seat =
            collectUntil([](const auto& sofar) { return countOf<ControlMessage::StreamStatusError>(sofar) > 0; },
                         testing::hostStartTimeout, met);
        ASSERT_TRUE(met) << host->errorOutput();
        const auto statuses = allOf<ControlMessage::IsolatedSeatStatus>(seat);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().status.state, IsolatedSeatState::notInstalled);
        EXPECT_EQ(allOf<ControlMessage::StreamStatusError>(seat).back().message,
                  message(IsolatedSeatError::notInstalled));

        // A permission request from the dashboard page.
        ASSERT_FALSE(dashboardLogin.empty()) << "no dashboard link printed";
        httplib::Client dashboard("127.0.0.1", ports.dashboard);
        dashboard.set_connection_timeout(10s);
        dashboard.set_read_timeout(10s);
        const auto login = dashboard.Get(dashboardLogin.substr(dashboardLogin.find("/login")));
        ASSERT_TRUE(login);
        EXPECT_EQ(login->status, 303);
        const std::string cookie =
            login->get_header_value("Set-Cookie").substr(0, login->get_header_value("Set-Cookie").find(';'));
        const size_t beforeAsking = journal.mark();
        const auto asked = dashboard.Post(
            "/api/action",
            httplib::Headers{{"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + std::to_string(ports.dashboard)}},
            R"({"action":"requestAccessibility"})", "application/json");
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->status, 202) << asked->body;
        EXPECT_TRUE(journal.waitFor(beforeAsking, effect("permissionPrompt", {{"permission", "accessibility"}}),
                                    arrives, [&] { beat(); }));
        EXPECT_TRUE(journal.waitFor(
            beforeAsking,
            effect("openURL",
                   {{"url", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}}),
            arrives, [&] { beat(); }));
    }

    // 7. The stream stops; the program stops on SIGTERM.
    {
        SCOPED_TRACE("7: the stop");
        ASSERT_TRUE(phone->control.send(ControlMessage::StopStream{}));
        // Each window the app stage took goes back where it was.
        ASSERT_TRUE(staged.is_array() && !staged.empty()) << "no window staged: " << staged.dump();
        const auto backHome = [&](bool report) {
            bool all = true;
            for (const auto& record : staged) {
                std::optional<nlohmann::json> last;
                for (const auto& entry :
                     journal.since(0, effect("windowFrame", {{"windowNumber", record["windowID"]}}))) {
                    last = entry["frame"];
                }
                const bool back = last && closeTo((*last)["x"], record["x"].get<double>()) &&
                                  closeTo((*last)["y"], record["y"].get<double>()) &&
                                  closeTo((*last)["width"], record["width"].get<double>()) &&
                                  closeTo((*last)["height"], record["height"].get<double>());
                if (report) {
                    EXPECT_TRUE(back) << record.dump() << " ends at " << (last ? last->dump() : "its staged frame");
                }
                all = all && back;
            }
            return all;
        };
        for (const auto end = Clock::now() + testing::hostStartTimeout; !backHome(false) && Clock::now() < end;) {
            (void)collect(200ms);
        }
        (void)backHome(true);
        const auto stopped = host->signalUntilLogged(SIGTERM, "Orvane Host 服务已停止。", 3s);
        EXPECT_TRUE(stopped) << "not stopped within 3 s";
        EXPECT_EQ(host->waitForExit(3s), 0);
        EXPECT_FALSE(anyFileNamed(root.path(), "staged_windows.json"));
    }
}

}  // namespace
}  // namespace whole_program_e2e_test
}  // namespace orvane
