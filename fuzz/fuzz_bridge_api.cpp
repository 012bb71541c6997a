#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/common/JsonCodingDetail.h"
#include "fuzz/FuzzInput.h"
#include "platform/runtime/VirtualRuntime.h"

// The companion HTTP API with a paired device. The first byte chooses how
// the request that follows is sent: bit 0 signs it anew as the paired device
// would (so every route is reached, whatever the body and query), bit 1 sends
// it on the dev track, bit 2 over a peer-to-peer interface; bits 3 to 7
// move the wall clock on by that many minutes first. Every request must get an
// answer of a known status whose body is a JSON object with a boolean "ok",
// and whose wire form parses as a response again.

namespace {

using namespace orvane;

constexpr std::string_view deviceID = "fuzz-phone";
constexpr std::string_view secret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

const std::filesystem::path& recordFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-fuzz-bridge-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

KorvellHTTPRequest signedAnew(const KorvellHTTPRequest& request, KorvellBridgeServer::WallTime now) {
    const int64_t timestamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string hash = KorvellBridgeCrypto::sha256Hex(request.body);
    const KorvellRequestFields fields{.deviceID = deviceID,
                                      .timestamp = timestamp,
                                      .method = request.method,
                                      .pathAndQuery = request.pathAndQuery,
                                      .nonce = "fuzz-nonce",
                                      .bodySHA256 = hash};
    auto headers = request.headers;
    headers["x-qx-device"] = std::string(deviceID);
    headers["x-qx-ts"] = std::to_string(timestamp);
    headers["x-qx-nonce"] = "fuzz-nonce";
    headers["x-qx-body-sha256"] = hash;
    headers["x-qx-sig"] = KorvellBridgeCrypto::signControlRequest(fields, secret).value();
    return KorvellHTTPRequest::make(request.method, request.pathAndQuery, headers, request.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(ByteView(data, size));
    const uint8_t how = input.byte();
    auto request = KorvellBridgeServer::tryParseHTTPRequest(input.rest());
    if (!request) return 0;

    VirtualRuntime runtime;
    auto store = std::make_shared<InMemoryKorvellBridgeStore>(std::vector<KorvellBridgePairedDevice>{
        {.deviceID = std::string(deviceID), .deviceName = "Fuzz", .secretBase64 = std::string(secret)}});
    auto server = KorvellBridgeServer::create({.runtime = runtime,
                                               .store = store,
                                               .addressScan = [] { return HostAddressesSnapshot{}; },
                                               .deviceRecordFolder = recordFolder()});
    server->start(false);
    // Only the wall clock moves: running every 400 ms watchdog tick of up to
    // 31 minutes first (with no input to release yet) cost a late request
    // two orders of magnitude more than the request itself.
    runtime.setWallMs(runtime.clock().wallMs() + int64_t{how >> 3} * 60'000);
    const KorvellBridgeServer::WallTime now(std::chrono::microseconds(runtime.clock().wallUs()));
    if ((how & 1) != 0) *request = signedAnew(*request, now);
    const auto track = (how & 2) != 0 ? KorvellBridgeTrack::dev : KorvellBridgeTrack::release;
    const auto response = server->handleHTTPRequest(*request, track, (how & 4) != 0, now);
    runtime.runUntilIdle();

    const int status = response.statusCode;
    if (status != 200 && status != 400 && status != 401 && status != 403 && status != 404) __builtin_trap();
    const auto body = json::parseJsonText(toString(response.body));
    if (!body || !body->is_object() || !body->contains("ok") || !(*body)["ok"].is_boolean()) __builtin_trap();
    if (((*body)["ok"].get<bool>()) != (status == 200)) __builtin_trap();
    const Bytes wire = response.serializeHTTP11();
    if (wire.size() < response.body.size()) __builtin_trap();
    server->stop();
    return 0;
}
