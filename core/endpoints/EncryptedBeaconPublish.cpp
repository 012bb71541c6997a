// The host's half of the beacon: token, change signature, and the GET, PUT
// and purge against the code-hosting service.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/common/Base64.h"
#include "core/common/Log.h"
#include "core/endpoints/EncryptedBeaconSync.h"

namespace orvane {

namespace {

constexpr Logger beaconLog{"Beacon"};

std::optional<std::string> fileVersion(const std::expected<HttpResponse, HttpError>& answer) {
    if (!answer || answer->status != 200) return std::nullopt;
    const auto body = nlohmann::json::parse(answer->body.begin(), answer->body.end(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    const auto sha = body.find("sha");
    if (sha == body.end() || !sha->is_string()) return std::nullopt;
    return sha->get<std::string>();
}

}  // namespace

struct EncryptedBeaconSync::Publication {
    std::string token;
    std::string signature;
    std::string fileText;
    std::string contentsURL;
    std::optional<std::string> purgeURL;
    int64_t wallSeconds = 0;
    std::function<void(bool)> done;
};

void EncryptedBeaconSync::logOnce(std::string line) {
    {
        std::lock_guard guard(mutex_);
        if (lastLogLine_ == line) return;
        lastLogLine_ = line;
    }
    beaconLog.info("{}", line);
}

std::optional<std::string> EncryptedBeaconSync::readToken() {
    const auto token = BeaconTokenFile::read(dependencies_.homeFolder);
    if (token) return *token;
    if (token.error() == BeaconTokenProblem::unsafe) {
        logOnce(
            fmt::format("Not publishing the beacon: {} must be a regular file of yours with mode 0600 and at "
                        "most {} bytes",
                        (dependencies_.homeFolder / BeaconTokenFile::fileName).string(), BeaconTokenFile::maxBytes));
    } else if (token.error() == BeaconTokenProblem::unreadable) {
        logOnce(fmt::format("Not publishing the beacon: {} cannot be read as one line of text",
                            (dependencies_.homeFolder / BeaconTokenFile::fileName).string()));
    }
    return std::nullopt;
}

void EncryptedBeaconSync::publishFromHost(HostEndpointRecord record, bool force, std::function<void(bool)> done) {
    queue_->async([self = shared_from_this(), record = std::move(record), force, done = std::move(done)]() mutable {
        const auto contentsURL = self->dependencies_.settings.contentsURL();
        if (!contentsURL) {
            self->logOnce(fmt::format("Beacon publishing is off: {} and {} name no usable repository",
                                      BeaconSettings::ownerKey, BeaconSettings::apiHostKey));
            return done(false);
        }
        auto token = self->readToken();
        if (!token) return done(false);

        const int64_t wallSeconds = self->dependencies_.runtime.clock().wallMs() / 1000;
        const OrvaneBeaconPayload payload{
            .hostID = record.hostID,
            .hostName = record.hostName,
            .publicIPv6 = record.publicIPv6,
            .additionalIPv6s = record.additionalIPv6s.value_or(std::vector<std::string>{}),
            .tailscaleIPv4 = record.tailscaleIPv4,
            .controlPort = record.controlPort,
            .mediaPort = record.mediaPort,
            .updatedAtEpoch = wallSeconds};
        std::string signature = changeSignature(record);
        if (!force) {
            std::lock_guard guard(self->mutex_);
            if (signature == self->lastSignature_) return done(true);
        }
        auto fileText = encrypt(payload, record.secretKeyBase64);
        if (!fileText) return done(false);
        self->startPublication(std::make_shared<Publication>(Publication{
            .token = std::move(*token),
            .signature = std::move(signature),
            .fileText = std::move(*fileText),
            .contentsURL = *contentsURL,
            .purgeURL = self->dependencies_.settings.purgeURL(),
            .wallSeconds = wallSeconds,
            .done = std::move(done),
        }));
    });
}

HttpRequest EncryptedBeaconSync::publisherRequest(const Publication& publication, std::string method) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = publication.contentsURL;
    request.headers = {{"Authorization", "Bearer " + publication.token},
                       {"Accept", "application/vnd.github+json"},
                       {"User-Agent", std::string(publisherUserAgent)}};
    request.idleTimeout = publishIdleTimeout;
    request.totalTimeout = publishTotalTimeout;
    request.maxBodyBytes = maxBodyBytes;
    return request;
}

void EncryptedBeaconSync::startPublication(std::shared_ptr<Publication> publication) {
    // A failed GET is no reason to stop: the PUT then goes without "sha" and
    // the service's answer decides.
    dependencies_.http->send(publisherRequest(*publication, "GET"), queue_,
                             [self = shared_from_this(), publication](std::expected<HttpResponse, HttpError> answer) {
                                 self->putFile(publication, fileVersion(answer));
                             });
}

void EncryptedBeaconSync::putFile(std::shared_ptr<Publication> publication, std::optional<std::string> sha) {
    nlohmann::json body = {
        {"message", fmt::format("update orvane beacon {}", publication->wallSeconds)},
        {"content", base64Encode(ByteView(reinterpret_cast<const uint8_t*>(publication->fileText.data()),
                                          publication->fileText.size()))},
    };
    if (sha) body["sha"] = *sha;
    const std::string text = body.dump();
    HttpRequest request = publisherRequest(*publication, "PUT");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body.assign(text.begin(), text.end());
    dependencies_.http->send(std::move(request), queue_,
                             [self = shared_from_this(), publication](std::expected<HttpResponse, HttpError> answer) {
                                 if (!answer || (answer->status != 200 && answer->status != 201)) {
                                     return publication->done(false);
                                 }
                                 {
                                     std::lock_guard guard(self->mutex_);
                                     self->lastSignature_ = publication->signature;
                                 }
                                 self->purge(publication);
                             });
}

void EncryptedBeaconSync::purge(std::shared_ptr<Publication> publication) {
    if (!publication->purgeURL) return publication->done(true);
    // The purge host is a third party: it gets no credentials.
    HttpRequest request;
    request.url = *publication->purgeURL;
    request.headers = {{"User-Agent", std::string(publisherUserAgent)}};
    request.idleTimeout = publishIdleTimeout;
    request.totalTimeout = publishTotalTimeout;
    request.maxBodyBytes = maxBodyBytes;
    dependencies_.http->send(std::move(request), queue_,
                             [publication](std::expected<HttpResponse, HttpError>) { publication->done(true); });
}

}  // namespace orvane
