// Sealing and opening media datagrams (1,200 bytes) and USB-sized frames
// (64 KiB) through PairingCrypto, beside a bare OpenSSL ChaCha20-Poly1305
// loop over the same bytes, so the wrapper's cost shows as the gap between
// the two. Each side reuses one buffer and one context, as the send path does.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>

#include "core/common/ByteOrder.h"
#include "core/security/PairingCrypto.h"

namespace orvane {
namespace {

constexpr size_t tagSize = 16;

const PairingCrypto& crypto() {
    static const PairingCrypto instance = *PairingCrypto::make(std::string(44 - 1, 'A') + "=", Bytes(32, 0x5A));
    return instance;
}

Bytes payload(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31);
    return bytes;
}

// The bare loop: one context keyed once; per datagram only the nonce changes.
class RawChaCha {
  public:
    explicit RawChaCha(const PairingCrypto::SessionKey& key, int encrypt)
        : ctx_(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free) {
        EVP_CipherInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, encrypt);
    }

    bool seal(uint32_t sequence, ByteView plaintext, uint8_t* out) {
        int length = 0;
        start(sequence);
        return EVP_EncryptUpdate(ctx_.get(), out, &length, plaintext.data(), static_cast<int>(plaintext.size())) &&
               EVP_EncryptFinal_ex(ctx_.get(), out + length, &length) &&
               EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, out + plaintext.size());
    }

    bool open(uint32_t sequence, ByteView sealed, uint8_t* out) {
        int length = 0;
        const size_t textSize = sealed.size() - tagSize;
        start(sequence);
        return EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, tagSize,
                                   const_cast<uint8_t*>(sealed.data() + textSize)) &&
               EVP_DecryptUpdate(ctx_.get(), out, &length, sealed.data(), static_cast<int>(textSize)) &&
               EVP_DecryptFinal_ex(ctx_.get(), out + length, &length) > 0;
    }

  private:
    void start(uint32_t sequence) {
        uint8_t nonce[12] = {0x4F, 0x56, 1, 1, 1, 0, 0, 0};
        uint8_t aad[7] = {1, 1, 1};
        storeBigEndian(nonce + 8, sequence);
        storeBigEndian(aad + 3, sequence);
        int length = 0;
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce, -1);
        EVP_CipherUpdate(ctx_.get(), nullptr, &length, aad, sizeof aad);
    }

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
};

void finish(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_RawSeal(benchmark::State& state) {
    const Bytes plaintext = payload(static_cast<size_t>(state.range(0)));
    Bytes out(plaintext.size() + tagSize);
    RawChaCha raw(crypto().sessionKey(), 1);
    uint32_t sequence = 0;
    for (auto _ : state) {
        if (!raw.seal(++sequence, plaintext, out.data())) state.SkipWithError("raw seal failed");
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, plaintext.size());
}

// The datagram send path: header then sealed payload appended into one reused buffer.
void BM_PairingSealAppending(benchmark::State& state) {
    const Bytes plaintext = payload(static_cast<size_t>(state.range(0)));
    Bytes datagram;
    datagram.reserve(PacketHeader::byteSize + plaintext.size() + tagSize);
    uint32_t sequence = 0;
    for (auto _ : state) {
        datagram.resize(PacketHeader::byteSize);
        if (!crypto().sealAppending(plaintext, PacketChannel::video, ++sequence, 1, true, datagram)) {
            state.SkipWithError("seal failed");
        }
        benchmark::DoNotOptimize(datagram.data());
    }
    finish(state, plaintext.size());
}

void BM_PairingSealInto(benchmark::State& state) {
    const Bytes plaintext = payload(static_cast<size_t>(state.range(0)));
    Bytes out(plaintext.size() + tagSize);
    uint32_t sequence = 0;
    for (auto _ : state) {
        if (!crypto().sealInto(plaintext, out, PacketChannel::video, ++sequence, 1, true)) {
            state.SkipWithError("seal failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, plaintext.size());
}

void BM_RawOpen(benchmark::State& state) {
    const Bytes plaintext = payload(static_cast<size_t>(state.range(0)));
    const Bytes sealed = *crypto().seal(plaintext, PacketChannel::video, 1, 1, true);
    Bytes out(plaintext.size());
    RawChaCha raw(crypto().sessionKey(), 0);
    for (auto _ : state) {
        if (!raw.open(1, sealed, out.data())) state.SkipWithError("raw open failed");
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, plaintext.size());
}

void BM_PairingOpenInto(benchmark::State& state) {
    const Bytes plaintext = payload(static_cast<size_t>(state.range(0)));
    const Bytes sealed = *crypto().seal(plaintext, PacketChannel::video, 1, 1, true);
    Bytes out(plaintext.size());
    for (auto _ : state) {
        if (!crypto().openInto(sealed, out, PacketChannel::video, 1, 1, true)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, plaintext.size());
}

// The receive path as most callers write it: a new plaintext buffer per datagram.
void BM_PairingOpen(benchmark::State& state) {
    const Bytes plaintext = payload(static_cast<size_t>(state.range(0)));
    const Bytes sealed = *crypto().seal(plaintext, PacketChannel::video, 1, 1, true);
    for (auto _ : state) {
        auto opened = crypto().open(sealed, PacketChannel::video, 1, 1, true);
        if (!opened) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened->data());
    }
    finish(state, plaintext.size());
}

constexpr int64_t datagramBytes = 1200;
constexpr int64_t frameBytes = 64 * 1024;

BENCHMARK(BM_RawSeal)->Arg(datagramBytes)->Arg(frameBytes);
BENCHMARK(BM_PairingSealAppending)->Arg(datagramBytes)->Arg(frameBytes);
BENCHMARK(BM_PairingSealInto)->Arg(datagramBytes)->Arg(frameBytes);
BENCHMARK(BM_RawOpen)->Arg(datagramBytes)->Arg(frameBytes);
BENCHMARK(BM_PairingOpenInto)->Arg(datagramBytes)->Arg(frameBytes);
BENCHMARK(BM_PairingOpen)->Arg(datagramBytes)->Arg(frameBytes);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
