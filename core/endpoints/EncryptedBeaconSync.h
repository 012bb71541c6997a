#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/HostEndpointRecord.h"
#include "core/crypto/Aead.h"
#include "core/endpoints/BeaconSettings.h"
#include "core/endpoints/BeaconTokenFile.h"
#include "core/endpoints/EncryptedBeaconSyncInterface.h"
#include "core/endpoints/OrvaneBeaconPayload.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

enum class BeaconSealError {
    encodingFailure,  // the payload has no JSON form (text that is not UTF-8)
    cipherFailure,    // the cipher failed
};

// The encrypted beacon: a small file in a public repository that tells paired
// clients where their host is reachable from outside its network. It is
// sealed under a key that only holders of the pairing secret can derive.
//
// The file (ASCII): "v1:" + standard base64 of nonce (12) | ciphertext | tag
// (16) + "\n", sealed with AES-256-GCM without associated data; the key is
// SHA-256("orvane-beacon-key-v06:" + the secret's base64 text).
//
// The host publishes it through the code-hosting service's contents API
// (GET for the file's version, PUT of the new file, then an unauthenticated
// purge of the delivery network's copy). A client fetches it from four
// mirrors at once and takes the first that opens. Neither half logs, except
// that the publisher says once why it cannot publish (settings unset, a
// token file it refuses); the token itself never reaches a log line.
//
// Every completion runs once on the beacon's own queue. The object must be
// held in a shared_ptr (make()).
class EncryptedBeaconSync final : public EncryptedBeaconSyncInterface,
                                  public std::enable_shared_from_this<EncryptedBeaconSync> {
  public:
    static constexpr std::string_view keyLabel = "orvane-beacon-key-v06:";
    static constexpr std::string_view versionPrefix = "v1:";
    static constexpr std::string_view publisherUserAgent = "orvane-v6-beacon";
    static constexpr std::string_view fetcherUserAgent = "Orvane/1.0";
    // The largest beacon file a mirror may serve, and the largest answer of
    // the contents API that is read.
    static constexpr size_t maxBodyBytes = 65536;
    static constexpr std::chrono::seconds publishIdleTimeout{12};
    static constexpr std::chrono::seconds publishTotalTimeout{18};
    static constexpr std::chrono::seconds shortestFetchTimeout{1};
    static constexpr std::chrono::milliseconds fetchTotalMargin{500};
    static constexpr int fetchMaxRedirects = 3;
    static constexpr int64_t cacheBucketSeconds = 30;

    struct Dependencies {
        Runtime& runtime;
        std::shared_ptr<HttpClient> http;
        BeaconSettings settings{};
        std::filesystem::path homeFolder{};  // where the token file is looked for
    };

    static std::shared_ptr<EncryptedBeaconSync> make(Dependencies dependencies);

    // --- The sealed file; pure apart from the random nonce.

    static Aead::Key deriveKey(std::string_view secretKeyBase64);
    static std::expected<std::string, BeaconSealError> encrypt(const OrvaneBeaconPayload& payload,
                                                               std::string_view secretKeyBase64);
    // Nothing for any text that is not a file sealed under this secret with a
    // valid payload (surrounding white space and line breaks are allowed).
    static std::optional<OrvaneBeaconPayload> decrypt(std::string_view text, std::string_view secretKeyBase64);

    // What must change for the beacon to be published again: hostID | public
    // IPv6 | additional IPv6s joined by "," | overlay address | control port |
    // media port | hex SHA-256 of the secret's text. The name and the time
    // are left out. The secret's digest makes a new pairing secret republish
    // on its own: the old file is sealed under the revoked secret.
    static std::string changeSignature(const HostEndpointRecord& record);

    // --- Host side.

    // Publishes unless the token is unusable (false, nothing sent), or the
    // signature equals the last one published and `force` is false (true,
    // nothing sent). Otherwise GET, PUT and purge; true once the service took
    // the PUT (200 or 201), and the signature is remembered.
    void publishFromHost(HostEndpointRecord record, bool force, std::function<void(bool published)> done) override;

    // --- Client side.

    using FetchCompletion = std::function<void(std::optional<OrvaneBeaconPayload> payload)>;
    // Asks the four mirrors at once with "?t=<wall seconds / 30>" (timeout at
    // least 1 s, idle; each request ends after timeout + 0.5 s) and hands
    // over the first payload that opens, cancelling the other requests; or
    // nothing once every mirror failed.
    void fetch(std::string secretKeyBase64, std::chrono::duration<double> timeout, FetchCompletion done);

    std::shared_ptr<SerialQueue> queue() const { return queue_; }

  private:
    explicit EncryptedBeaconSync(Dependencies dependencies);

    struct Publication;
    struct Fetch;

    std::optional<std::string> readToken();
    void logOnce(std::string line);
    void startPublication(std::shared_ptr<Publication> publication);
    void putFile(std::shared_ptr<Publication> publication, std::optional<std::string> sha);
    void purge(std::shared_ptr<Publication> publication);
    HttpRequest publisherRequest(const Publication& publication, std::string method) const;

    Dependencies dependencies_;
    const std::shared_ptr<SerialQueue> queue_;

    mutable std::mutex mutex_;
    std::string lastSignature_;  // under mutex_; empty until a PUT is accepted
    std::string lastLogLine_;    // under mutex_
};

}  // namespace orvane
