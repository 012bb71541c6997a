// The video send path at the LAN budget: fragmenting a frame, computing its
// parity and sealing every datagram, for a 50 kB P-frame (parity ratio 0.1)
// and a 1.5 MB keyframe (0.2), beside a bare OpenSSL ChaCha20-Poly1305 loop
// that seals the same frame bytes in the same 1,154-byte pieces with one
// reused context. Both report frame bytes per second, so their ratio is the
// share of raw cipher speed the whole send path keeps. Then the receive side:
// reassembling the same frames from plaintext, from sealed datagrams, and
// with one lost fragment per stripe rebuilt from parity.
//
// Every benchmark counts heap allocations (C++ and OpenSSL's) per datagram;
// the send path should make exactly one: the datagram's own buffer.

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "bench/support/CountingAllocator.h"
#include "bench/support/CountingBenchmarkMain.h"
#include "core/common/ByteOrder.h"
#include "core/security/PairingCrypto.h"
#include "core/transport/DatagramCodec.h"
#include "core/transport/MediaFragmenter.h"
#include "core/transport/MediaReassembler.h"
#include "core/wire/OrvaneWire.h"
#include "platform/runtime/VirtualClock.h"

namespace orvane {
namespace {

constexpr int64_t pFrameBytes = 50'000;
constexpr int64_t keyframeBytes = 1'500'000;

const PairingCrypto& crypto() {
    static const PairingCrypto instance = *PairingCrypto::make(std::string(43, 'B') + "=", Bytes(32, 0x3C));
    return instance;
}

const DatagramCodec& hostCodec() {
    static const DatagramCodec codec(crypto(), DatagramCodec::Side::host);
    return codec;
}

const DatagramCodec& clientCodec() {
    static const DatagramCodec codec(crypto(), DatagramCodec::Side::client);
    return codec;
}

Bytes frameBytes(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return bytes;
}

bool isKeyframe(int64_t size) { return size == keyframeBytes; }
double parityRatio(int64_t size) { return isKeyframe(size) ? 0.2 : 0.1; }

const MediaFragmenter& lanFragmenter() {
    static const MediaFragmenter fragmenter(OrvaneWire::maxUDPPayloadBytes);
    return fragmenter;
}

std::vector<FragmentedPacket> fragment(const Bytes& frame, uint32_t frameID, uint32_t& sequence) {
    return lanFragmenter()
        .fragmentVideoFrame(frame,
                            {.frameID = frameID,
                             .timestampUs = frameID * 16'667,
                             .codec = VideoCodecType::hevcMain10,
                             .isKeyframe = isKeyframe(int64_t(frame.size())),
                             .hasParameterSets = isKeyframe(int64_t(frame.size())),
                             .colorSpace = 1,
                             .fecRatio = parityRatio(int64_t(frame.size())),
                             .epoch = 1},
                            [&] { return sequence++; })
        .value();
}

void report(benchmark::State& state, size_t frameSize, size_t datagramsPerFrame, int64_t allocationsBefore) {
    const int64_t iterations = int64_t(state.iterations());
    state.SetBytesProcessed(iterations * int64_t(frameSize));
    state.counters["datagrams"] = double(datagramsPerFrame);
    state.counters["allocs/datagram"] = double(int64_t(bench::allocations.load()) - allocationsBefore) /
                                        double(iterations * int64_t(datagramsPerFrame));
}

// --- Send.

void BM_MediaSendFrame(benchmark::State& state) {
    const Bytes frame = frameBytes(size_t(state.range(0)));
    uint32_t sequence = 1;
    uint32_t frameID = 1;
    size_t datagrams = 0;
    const int64_t before = int64_t(bench::allocations.load());
    for (auto _ : state) {
        for (FragmentedPacket& packet : fragment(frame, frameID++, sequence)) {
            auto sealed = hostCodec().seal(std::move(packet));
            if (!sealed) return state.SkipWithError("seal failed");
            benchmark::DoNotOptimize(sealed->data());
            ++datagrams;
        }
    }
    report(state, frame.size(), datagrams / std::max<size_t>(1, state.iterations()), before);
}

// The cipher alone over the frame's bytes, piece by piece as they are sent.
void BM_MediaRawAead(benchmark::State& state) {
    const Bytes frame = frameBytes(size_t(state.range(0)));
    const size_t piece = size_t(lanFragmenter().maxShardDataBytes());
    Bytes out(piece + PairingCrypto::tagSize);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, crypto().sessionKey().data(), nullptr);
    uint8_t nonce[12] = {0x4F, 0x56, 1, 1, 1, 0, 0, 0};
    uint8_t aad[7] = {1, 1, 1};
    uint32_t sequence = 1;
    const int64_t before = int64_t(bench::allocations.load());
    for (auto _ : state) {
        for (size_t at = 0; at < frame.size(); at += piece) {
            const int length = int(std::min(piece, frame.size() - at));
            int written = 0;
            storeBigEndian(nonce + 8, sequence);
            storeBigEndian(aad + 3, sequence++);
            bool ok = EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) &&
                      EVP_EncryptUpdate(ctx.get(), nullptr, &written, aad, sizeof aad) &&
                      EVP_EncryptUpdate(ctx.get(), out.data(), &written, frame.data() + at, length) &&
                      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &written) &&
                      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + length);
            if (!ok) state.SkipWithError("raw seal failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    report(state, frame.size(), (frame.size() + piece - 1) / piece, before);
}

// --- Receive.

struct Received {
    std::vector<PacketHeader> headers;  // of the plaintext packets
    std::vector<Bytes> payloads;        // plaintext, or sealed datagrams for the opening benchmark
};

enum class Loss { none, onePerStripe };

Received sentFrame(size_t size, bool sealed, Loss loss) {
    uint32_t sequence = 1;
    auto packets = fragment(frameBytes(size), 1, sequence);
    const int dataCount = VideoFragmentHeader::deserialize(packets[0].payload())->dataFragCount;
    const int stripes = int(packets.size()) - dataCount;
    Received received;
    for (size_t k = 0; k < packets.size(); ++k) {
        if (loss == Loss::onePerStripe && int(k) < stripes) continue;  // fragment k is the first of stripe k
        received.headers.push_back(packets[k].header);
        if (sealed) {
            received.payloads.push_back(*hostCodec().seal(std::move(packets[k])));
        } else {
            received.payloads.emplace_back(packets[k].payload().begin(), packets[k].payload().end());
        }
    }
    return received;
}

void reassemble(benchmark::State& state, bool sealed, Loss loss) {
    const size_t size = size_t(state.range(0));
    const Received received = sentFrame(size, sealed, loss);
    VirtualClock clock;
    MediaReassembler reassembler(clock, 16);
    Bytes scratch(OrvaneWire::maxUDPPayloadBytes);
    const int64_t before = int64_t(bench::allocations.load());
    for (auto _ : state) {
        reassembler.reset();  // the same frame ID is new again
        size_t released = 0;
        for (size_t k = 0; k < received.payloads.size(); ++k) {
            if (!sealed) {
                released += reassembler.ingestBatch(received.headers[k], received.payloads[k]).size();
                continue;
            }
            auto opened = clientCodec().openInto(received.payloads[k], scratch);
            if (!opened) return state.SkipWithError("open failed");
            released += reassembler.ingestBatch(opened->header, opened->payload).size();
        }
        if (released != 1) state.SkipWithError("frame not reassembled");
    }
    report(state, size, received.payloads.size(), before);
}

void BM_MediaReassemble(benchmark::State& state) { reassemble(state, false, Loss::none); }
void BM_MediaOpenAndReassemble(benchmark::State& state) { reassemble(state, true, Loss::none); }
void BM_MediaReassembleWithParityRepair(benchmark::State& state) { reassemble(state, false, Loss::onePerStripe); }

BENCHMARK(BM_MediaSendFrame)->Arg(pFrameBytes)->Arg(keyframeBytes);
BENCHMARK(BM_MediaRawAead)->Arg(pFrameBytes)->Arg(keyframeBytes);
BENCHMARK(BM_MediaReassemble)->Arg(pFrameBytes)->Arg(keyframeBytes);
BENCHMARK(BM_MediaOpenAndReassemble)->Arg(pFrameBytes)->Arg(keyframeBytes);
BENCHMARK(BM_MediaReassembleWithParityRepair)->Arg(pFrameBytes)->Arg(keyframeBytes);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) { return orvane::bench::runCountingOpenSSL(argc, argv); }
