// orvane-host as a whole program serving the client's file requests, with
// HOME and XDG under the test's root.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/control/ControlMessage.h"
#include "tests/e2e/TestClient.h"
#include "tests/e2e/support/HostProcess.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace host_files_e2e_test {
namespace {

using namespace std::chrono_literals;

Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HostFilesE2ETest, AnUploadIsListedReadBackAndKeysStayOutOfReach) {
    testing::TemporaryFolder root;
    std::filesystem::create_directories(root / ".ssh");
    std::ofstream(root / ".ssh/id_ed25519") << "PRIVATE KEY";
    const auto ports = testing::HostProcess::Ports::freeOnLoopback();
    testing::HostProcess host(root.path(), ports);
    ASSERT_TRUE(host.started());
    const std::string link = testing::printedPairingLink(host, testing::hostStartTimeout);
    ASSERT_FALSE(link.empty()) << host.errorOutput();
    auto phone = e2e::TestClient::fromPairingLink(link, {.deviceName = "Ana's iPhone",
                                                         .capabilities = {.deviceClass = ClientDeviceClass::iPhone,
                                                                          .screenWidthPx = 1179,
                                                                          .screenHeightPx = 2556,
                                                                          .scaleFactor = 3,
                                                                          .maxRefreshRate = 60,
                                                                          .supportedCodecs = {VideoCodecType::h264High},
                                                                          .supportsControlAEAD = true}});
    ASSERT_TRUE(phone) << phone.error();
    ASSERT_TRUE(phone->connect(ports.control));
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(phone->sendHello(nowMs));
    ASSERT_TRUE(phone->receiveCase<ControlMessage::Welcome>(10s)) << host.errorOutput();

    const Bytes content = {'h', 'e', 'l', 'l', 'o', 0, 0xFF, '\n'};
    ASSERT_TRUE(phone->send(ControlMessage::UploadFileToMac{
        .destinationDirectory = "", .fileName = "notes.bin", .data = content, .openAfterSave = false}));
    const auto saved = phone->receiveCase<ControlMessage::UploadFileResult>(10s);
    ASSERT_TRUE(saved);
    const auto transfer = (root / "Downloads/OrvaneTransfers").string();
    ASSERT_EQ(transfer + "/notes.bin", saved->savedPath) << saved->error.value_or("");
    EXPECT_EQ(content, readBytes(*saved->savedPath));

    ASSERT_TRUE(phone->send(ControlMessage::ListFiles{.directoryPath = "", .includeThumbnails = false}));
    const auto roots = phone->receiveCase<ControlMessage::FileList>(10s);
    ASSERT_TRUE(roots);
    std::optional<std::string> transferPath;
    for (const auto& entry : roots->entries) {
        if (entry.name == "Orvane 传输") transferPath = entry.path;
    }
    ASSERT_EQ(transfer, transferPath);

    ASSERT_TRUE(phone->send(ControlMessage::ListFiles{.directoryPath = *transferPath, .includeThumbnails = true}));
    const auto listing = phone->receiveCase<ControlMessage::FileList>(10s);
    ASSERT_TRUE(listing);
    ASSERT_EQ(1u, listing->entries.size());
    EXPECT_EQ("notes.bin", listing->entries[0].name);
    EXPECT_EQ(static_cast<int64_t>(content.size()), listing->entries[0].sizeBytes);

    ASSERT_TRUE(
        phone->send(ControlMessage::RequestFileData{.path = *saved->savedPath, .maxDimensionPx = std::nullopt}));
    const auto read = phone->receiveCase<ControlMessage::FileDataResponse>(10s);
    ASSERT_TRUE(read);
    EXPECT_EQ(content, read->data);

    ASSERT_TRUE(
        phone->send(ControlMessage::RequestFileData{.path = "~/.ssh/id_ed25519", .maxDimensionPx = std::nullopt}));
    const auto refused = phone->receiveCase<ControlMessage::FileDataResponse>(10s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->data.has_value());
    EXPECT_EQ("出于安全策略，禁止远端读取系统或敏感路径：id_ed25519", refused->error);
    EXPECT_EQ(0, host.signalAndWait(SIGTERM, 5s)) << host.errorOutput();
}

}  // namespace
}  // namespace host_files_e2e_test
}  // namespace orvane
