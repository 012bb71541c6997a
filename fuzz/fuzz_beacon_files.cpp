#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/common/Base64.h"
#include "core/common/Log.h"
#include "core/crypto/AeadCombined.h"
#include "core/endpoints/BeaconTokenFile.h"
#include "core/endpoints/EncryptedBeaconSync.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ScratchFolder.h"

// The beacon's two files from outside: the sealed endpoint file anybody can
// publish in its place, and the write token in the home folder. The input
// is a mode byte then the file:
//   0 the sealed file's text as downloaded
//   1 the bytes are the JSON sealed under the pairing secret's beacon key,
//     so the payload decoder behind the seal is reached
//   2 the token file's contents
// A payload that opens must seal again and open to itself; a token that is
// read is trimmed and holds no control character.
namespace {

using namespace orvane;

constexpr std::string_view secret = "c2VjcmV0LXBhaXJpbmcta2V5LTMyLWJ5dGVzISE=";

void openSealed(std::string_view text) {
    const auto payload = EncryptedBeaconSync::decrypt(text, secret);
    if (!payload) return;
    const auto again = EncryptedBeaconSync::encrypt(*payload, secret);
    if (!again) return;  // a host name JSON cannot carry is refused on the way out
    const auto reopened = EncryptedBeaconSync::decrypt(*again, secret);
    if (!reopened || *reopened != *payload) __builtin_trap();
}

void readToken(ByteView contents) {
    static const fuzzing::ScratchFolder home("orvane-fuzz-beacon");
    const std::filesystem::path file = home.path() / BeaconTokenFile::fileName;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
        if (!out) __builtin_trap();
    }
    ::chmod(file.c_str(), 0600);
    const auto token = BeaconTokenFile::read(home.path());
    if (!token) return;
    if (token->empty() || contents.size() > BeaconTokenFile::maxBytes) __builtin_trap();
    for (const char c : *token) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
    if (token->front() == ' ' || token->back() == ' ') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Log::setMinimumLevel(LogLevel::error);
    fuzzing::FuzzInput input(ByteView(data, size));
    const uint8_t mode = input.byte() % 3;
    const ByteView rest = input.rest();
    switch (mode) {
        case 0: openSealed(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size())); break;
        case 1: {
            const auto box =
                AeadCombined::seal(Aead(AeadAlgorithm::aes256Gcm, EncryptedBeaconSync::deriveKey(secret)), rest);
            if (!box) __builtin_trap();
            openSealed(std::string(EncryptedBeaconSync::versionPrefix) + base64Encode(*box));
            break;
        }
        default: readToken(rest); break;
    }
    return 0;
}
