// The client's half of the beacon: the same file from four mirrors at once,
// the first one that opens wins.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/endpoints/EncryptedBeaconSync.h"

namespace orvane {

// On the beacon's queue only.
struct EncryptedBeaconSync::Fetch {
    std::string secretKeyBase64;
    FetchCompletion done;
    std::vector<std::shared_ptr<HttpTask>> tasks{};
    size_t pending = 0;
    bool finished = false;

    void finish(std::optional<OrvaneBeaconPayload> payload) {
        if (finished) return;
        finished = true;
        for (auto& task : tasks) task->cancel();
        tasks.clear();
        done(std::move(payload));
    }
};

void EncryptedBeaconSync::fetch(std::string secretKeyBase64, std::chrono::duration<double> timeout,
                                FetchCompletion done) {
    queue_->async([self = shared_from_this(), secret = std::move(secretKeyBase64), timeout,
                   done = std::move(done)]() mutable {
        auto mirrors = self->dependencies_.settings.mirrorURLs();
        if (secret.empty() || mirrors.empty()) return done(std::nullopt);

        const auto idle = std::chrono::ceil<std::chrono::milliseconds>(
            std::max<std::chrono::duration<double>>(timeout, shortestFetchTimeout));
        const int64_t bucket = self->dependencies_.runtime.clock().wallMs() / 1000 / cacheBucketSeconds;
        auto fetch = std::make_shared<Fetch>(Fetch{.secretKeyBase64 = std::move(secret), .done = std::move(done)});
        fetch->pending = mirrors.size();
        for (const auto& mirror : mirrors) {
            HttpRequest request;
            request.url = fmt::format("{}?t={}", mirror, bucket);
            request.headers = {{"User-Agent", std::string(fetcherUserAgent)}};
            request.idleTimeout = idle;
            request.totalTimeout = idle + fetchTotalMargin;
            request.maxRedirects = fetchMaxRedirects;
            request.maxBodyBytes = maxBodyBytes;
            fetch->tasks.push_back(self->dependencies_.http->send(
                std::move(request), self->queue_, [fetch](std::expected<HttpResponse, HttpError> answer) {
                    if (fetch->finished) return;
                    --fetch->pending;
                    // The body is opened as it came: any byte that is not
                    // ASCII fails the strict base64 step, as U+FFFD would.
                    std::optional<OrvaneBeaconPayload> payload;
                    if (answer && answer->status == 200) {
                        payload = decrypt(
                            std::string_view(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()),
                            fetch->secretKeyBase64);
                    }
                    if (payload || fetch->pending == 0) fetch->finish(std::move(payload));
                }));
        }
    });
}

}  // namespace orvane
