// Writes the seeds of fuzz_bridge_realtime from our own encoder: every
// realtime packet case as a frame sealed under the target's fixed key, and as
// a bare payload. Usage: make_bridge_corpus <corpus folder>; the target's
// folder is replaced and the output is the same on every run but for the
// frames' sequence numbers, which are fixed too.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellRealtimePacket.h"
#include "core/common/Check.h"

namespace {

using namespace orvane;
using Packet = KorvellRealtimePacket;
namespace fs = std::filesystem;

std::vector<std::pair<std::string, Packet>> seedPackets() {
    return {
        {"move", {Packet::Move{1.0f, -1.0f, 16}}},
        {"scroll", {Packet::Scroll{0.5f, -12.0f, 2, 1}}},
        {"magnify", {Packet::Magnify{0.25f, 1}}},
        {"button", {Packet::Button{1, 1, 2}}},
        {"win-drag", {Packet::WinDrag{4.0f, -4.0f, 1.25f}}},
        {"type-delta", {Packet::TypeDelta{.backspaces = 1, .text = "Grüße ✓", .pressReturn = true}}},
        {"key-combo", {Packet::KeyCombo{.spec = "cmd+shift+4", .repeatCount = 1}}},
        {"heartbeat", {Packet::Heartbeat{.seq = 3, .clientTimeMs = 1'715'000'000'123u}}},
        {"ack", {Packet::Ack{.seq = 3, .echoClientTimeMs = 9, .frontAppName = "Mail", .frontBundleID = "com.x.mail"}}},
        {"ack-title",
         {Packet::Ack{.seq = 4,
                      .frontAppName = "Safari",
                      .frontBundleID = "com.x.safari",
                      .trusted = true,
                      .transportWireCode = 2,
                      .frontWindowTitle = "Start"}}},
        {"gamepad-state", {Packet::GamepadState{1, 2, 0x8001, 255, 0, -32768, 32767, 0, -1, 100, -100}}},
        {"gamepad-rumble", {Packet::GamepadRumble{255, 128, 300}}},
        {"ignored", {Packet::Ignored{31}}},
    };
}

void write(const fs::path& file, ByteView bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ORVANE_CHECK(out.good()) << "cannot write " << file.string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bridge_corpus <corpus folder>\n");
        return 2;
    }
    const fs::path folder = fs::path(argv[1]) / "fuzz_bridge_realtime";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto key = *KorvellBridgeCrypto::deriveUDPSessionKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    const uint64_t deviceIDHash = KorvellBridgeCrypto::deviceIDHash("fuzz-companion");
    uint64_t seq = 0;
    for (const auto& [name, packet] : seedPackets()) {
        const auto payload = packet.encodePayload();
        const auto frame = packet.sealFrame(deviceIDHash, ++seq, key, KorvellBridgeConstants::clientToServerSalt);
        ORVANE_CHECK(payload && frame) << "seed " << name << " does not encode";
        write(folder / ("payload-" + name), *payload);
        write(folder / ("frame-" + name), *frame);
    }
    return 0;
}
