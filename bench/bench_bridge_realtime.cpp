// The companion bridge's realtime receive path over pre-sealed `move` frames
// (46 bytes: header, 11-byte payload, tag): find the device, pre-check the
// replay window, open, decode, mark, translate and deliver to an empty
// callback. Beside it, a bare OpenSSL ChaCha20-Poly1305 open of the same
// frames with one context keyed once, the floor any receive path stands on.
// The target is at least half the bare rate.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellFrameHeader.h"
#include "core/bridge/KorvellRealtimePacket.h"
#include "platform/runtime/VirtualRuntime.h"

namespace orvane {
namespace {

constexpr size_t frameCount = 1 << 16;
constexpr size_t tagSize = KorvellBridgeConstants::poly1305TagBytes;
constexpr size_t headerSize = KorvellFrameHeader::size;

const KorvellBridgePairedDevice& companion() {
    static const KorvellBridgePairedDevice device{.deviceID = "5C8E1F2A-0B7D-4E19-9A63-2F4D8C1B7E90",
                                                  .deviceName = "Bench",
                                                  .secretBase64 = KorvellBridgeCrypto::generateSecretBase64()};
    return device;
}

const KorvellRealtimeKey& companionKey() {
    static const KorvellRealtimeKey key = *KorvellBridgeCrypto::deriveUDPSessionKey(companion().secretBase64);
    return key;
}

// Frames 1 to frameCount, as the companion seals them.
const std::vector<Bytes>& moveFrames() {
    static const std::vector<Bytes> frames = [] {
        const KorvellRealtimePacket move{KorvellRealtimePacket::Move{.dx = 1.5f, .dy = -0.75f, .dtMs = 8}};
        const uint64_t hash = KorvellBridgeCrypto::deviceIDHash(companion().deviceID);
        std::vector<Bytes> sealed;
        sealed.reserve(frameCount);
        for (uint64_t seq = 1; seq <= frameCount; ++seq) {
            sealed.push_back(*move.sealFrame(hash, seq, companionKey(), KorvellBridgeConstants::clientToServerSalt));
        }
        return sealed;
    }();
    return frames;
}

class RecordFolder {
  public:
    RecordFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~RecordFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A fresh server for every pass over the frames, whose window has seen them all.
std::shared_ptr<KorvellBridgeServer> makeServer(Runtime& runtime, const RecordFolder& folder, size_t& forwarded) {
    static int pass = 0;
    auto server =
        KorvellBridgeServer::create({.runtime = runtime,
                                     .store = std::make_shared<InMemoryKorvellBridgeStore>(std::vector{companion()}),
                                     .addressScan = [] { return HostAddressesSnapshot{.lanIPv4s = {"192.168.1.20"}}; },
                                     .deviceRecordFolder = folder.path() / std::to_string(++pass)});
    server->setOnForwardInput([&forwarded](const InputEvent&) { ++forwarded; });
    return server;
}

void BM_BridgeRealtimeMove(benchmark::State& state) {
    VirtualRuntime runtime;
    const RecordFolder folder;
    const auto& frames = moveFrames();
    size_t forwarded = 0;
    auto server = makeServer(runtime, folder, forwarded);
    size_t next = 0;
    const uint64_t nowNs = runtime.clock().monotonicNs();
    for (auto _ : state) {
        if (next == frames.size()) {
            state.PauseTiming();
            server = makeServer(runtime, folder, forwarded);
            next = 0;
            state.ResumeTiming();
        }
        auto reply = server->processIncomingUDPDatagram(frames[next++], {.nowNs = nowNs});
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (forwarded == 0) state.SkipWithError("no frame was accepted");
}

// The bare open: one context keyed once; per frame the nonce, the header as
// associated data, the tag and the payload.
void BM_RawChaChaOpenOfTheSameFrames(benchmark::State& state) {
    const auto& frames = moveFrames();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, companionKey().data(), nullptr);
    uint8_t plaintext[64];
    size_t next = 0;
    for (auto _ : state) {
        const Bytes& frame = frames[next];
        const KorvellNonce nonce = KorvellBridgeCrypto::makeNonce(KorvellBridgeConstants::clientToServerSalt, next + 1);
        next = (next + 1) % frames.size();
        const size_t textSize = frame.size() - headerSize - tagSize;
        int length = 0;
        const bool opened =
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &length, frame.data(), static_cast<int>(headerSize)) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                                const_cast<uint8_t*>(frame.data() + headerSize + textSize)) &&
            EVP_DecryptUpdate(ctx.get(), plaintext, &length, frame.data() + headerSize, static_cast<int>(textSize)) &&
            EVP_DecryptFinal_ex(ctx.get(), plaintext + length, &length) > 0;
        if (!opened) state.SkipWithError("raw open failed");
        benchmark::DoNotOptimize(plaintext);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_BridgeRealtimeMove);
BENCHMARK(BM_RawChaChaOpenOfTheSameFrames);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
