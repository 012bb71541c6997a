#include "host/app/PairingCode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/control/HostEndpointRecord.h"
#include "tests/platform/store/support/TemporaryFolder.h"

namespace orvane {
namespace {

// The standard output of a shell command, or none when it failed.
std::optional<std::string> run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
    return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

bool haveTool(const std::string& name) { return run("command -v " + name + " >/dev/null 2>&1").has_value(); }

HostEndpointRecord sampleRecord() {
    return HostEndpointRecord::make({.hostID = "6F1C8E2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B",
                                     .hostName = "Studio",
                                     .secretKeyBase64 = "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq8=",
                                     .lanIPv4 = "192.168.1.10",
                                     .controlPort = 9470,
                                     .mediaPort = 9471});
}

TEST(PairingCodeTest, TheImageIsTenTimesTheCodeAndReadsBackAsTheLink) {
    const std::string link = sampleRecord().toPairingURI();
    const auto code = encodeQRCode(link);
    ASSERT_TRUE(code);
    const auto image = renderQRCode(*code, 10);
    EXPECT_EQ(image.width, static_cast<uint32_t>(code->size * 10));
    EXPECT_EQ(image.height, image.width);
    // Quiet zone light, finder pattern corner dark.
    EXPECT_FALSE(code->isDark(0, 0));
    EXPECT_TRUE(code->isDark(QRModules::quietModules, QRModules::quietModules));

    testing::TemporaryFolder folder;
    const auto file = folder / "data" / "pairing-qr.png";
    ASSERT_TRUE(savePairingCodeImage(image, file));
    EXPECT_EQ(testing::fileMode(file) & 0777, 0600u);
    if (!haveTool("zbarimg")) GTEST_SKIP() << "zbarimg is not installed (scripts/deps.sh installs zbar-tools)";
    const auto decoded = run("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, link + "\n");
    if (!haveTool("jq")) GTEST_SKIP() << "jq is not installed";
    const auto record = HostEndpointRecord::fromPairingURI(link);
    ASSERT_TRUE(record);
    std::string payload = link.substr(link.find("d=") + 2);
    while (payload.size() % 4 != 0) payload += '=';
    const auto hostID = run("printf '%s' '" + payload + "' | tr '_-' '/+' | base64 -d | jq -r .hostID");
    ASSERT_TRUE(hostID);
    EXPECT_EQ(*hostID, record->hostID + "\n");
}

TEST(PairingCodeTest, HalfBlocksCarryTwoModuleRowsPerLine) {
    const auto code = encodeQRCode("orvane://pair?d=e30");
    ASSERT_TRUE(code);
    const std::string text = qrCodeHalfBlocks(*code);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), (code->size + 1) / 2);
    // The first line is all quiet zone: lit in both rows.
    std::string firstLine;
    for (int x = 0; x < code->size; ++x) firstLine += "█";
    EXPECT_TRUE(text.starts_with(firstLine + "\n"));
}

}  // namespace
}  // namespace orvane
