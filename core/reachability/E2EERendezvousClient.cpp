#include "core/reachability/E2EERendezvousClient.h"
#include "core/common/JsonCodingDetail.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/common/JsonCoding.h"
#include "core/common/UrlComponents.h"

namespace orvane {

namespace {

bool isUsableURL(const std::string& url) { return UrlComponents::parse(url).has_value(); }

HttpRequest getRequest(std::string url, std::chrono::milliseconds idleTimeout) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(E2EERendezvousClient::userAgent)}};
    request.idleTimeout = idleTimeout;
    return request;
}

// The outcome of a request: its transport error, or its status outside 2xx
// as `prefix` and the status.
std::expected<void, SignalError> outcome(const std::expected<HttpResponse, HttpError>& result,
                                         std::string_view prefix) {
    if (!result.has_value()) return std::unexpected(SignalError{std::nullopt, result.error().description});
    const int status = result.value().status;
    if (status < 200 || status > 299) return std::unexpected(SignalError{status, fmt::format("{}{}", prefix, status)});
    return {};
}

}  // namespace

// --- SignalStream

SignalStream::SignalStream(Runtime& runtime, std::shared_ptr<SerialQueue> queue, std::string secret, Handlers handlers)
    : runtime_(runtime), queue_(std::move(queue)), secret_(std::move(secret)), handlers_(std::move(handlers)) {}

SignalStream::~SignalStream() {
    if (watchdog_) watchdog_->cancel();
    if (task_) task_->cancel();
}

void SignalStream::start(HttpClient& http, HttpRequest request) {
    lastActivity_ = runtime_.clock().monotonicNow();
    std::weak_ptr<SignalStream> weak = weak_from_this();
    watchdog_ = runtime_.makeTimer(queue_);
    watchdog_->setHandler([weak] {
        if (auto self = weak.lock()) self->onWatchdog();
    });
    watchdog_->schedule(watchdogPeriod, watchdogPeriod);
    task_ = http.stream(
        std::move(request), queue_,
        [weak](std::string line) {
            if (auto self = weak.lock()) self->onLine(line);
        },
        [weak](std::expected<HttpResponse, HttpError> result) {
            if (auto self = weak.lock()) self->onFinished(std::move(result));
        });
}

void SignalStream::cancel() {
    queue_->async([self = shared_from_this()] {
        self->finish(std::unexpected(SignalError{std::nullopt, std::string(HttpError::cancelledText)}));
    });
}

void SignalStream::onLine(const std::string& line) {
    if (finished_) return;
    lastActivity_ = runtime_.clock().monotonicNow();
    if (line.empty()) return;
    const auto parsed = json::parseJsonText(line);
    if (!parsed || !parsed->is_object()) return;
    const auto textOf = [&](const char* key) -> std::optional<std::string> {
        const auto found = parsed->find(key);
        if (found == parsed->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto event = textOf("event");
    if (!ready_ && event && (*event == "open" || *event == "keepalive" || *event == "message")) {
        ready_ = true;
        if (handlers_.onReady) handlers_.onReady();
        if (finished_) return;
    }
    if (event != "message") return;
    const auto message = textOf("message");
    if (!message) return;
    auto envelope = E2EESignalCrypto::open(*message, secret_);
    if (!envelope) return;
    const int64_t ageMs = runtime_.clock().wallMs() - envelope->timestampMs;
    if (ageMs > freshness.count() || ageMs < -freshness.count()) return;
    if (handlers_.isStillCurrent && !handlers_.isStillCurrent()) {
        finish({});
        return;
    }
    if (handlers_.onEnvelope) handlers_.onEnvelope(std::move(*envelope));
}

void SignalStream::onWatchdog() {
    if (finished_) return;
    if (handlers_.isStillCurrent && !handlers_.isStillCurrent()) {
        finish({});
        return;
    }
    if (runtime_.clock().monotonicNow() - lastActivity_ > silenceLimit) {
        finish(std::unexpected(SignalError{std::nullopt, std::string(HttpError::cancelledText)}));
    }
}

void SignalStream::onFinished(std::expected<HttpResponse, HttpError> result) {
    finish(outcome(result, "Signal subscribe HTTP "));
}

void SignalStream::finish(std::expected<void, SignalError> result) {
    if (finished_) return;
    finished_ = true;
    if (watchdog_) watchdog_->cancel();
    if (task_) task_->cancel();
    auto completion = std::move(handlers_.completion);
    handlers_ = {};
    if (completion) completion(std::move(result));
}

// --- E2EERendezvousClient

std::shared_ptr<E2EERendezvousClient> E2EERendezvousClient::make(std::shared_ptr<HttpClient> http, Runtime& runtime,
                                                                 std::string defaultSignalBaseURL,
                                                                 std::map<std::string, std::string> environment) {
    return std::shared_ptr<E2EERendezvousClient>(
        new E2EERendezvousClient(std::move(http), runtime, std::move(defaultSignalBaseURL), std::move(environment)));
}

E2EERendezvousClient::E2EERendezvousClient(std::shared_ptr<HttpClient> http, Runtime& runtime,
                                           std::string defaultSignalBaseURL,
                                           std::map<std::string, std::string> environment)
    : http_(std::move(http)),
      runtime_(runtime),
      defaultSignalBaseURL_(std::move(defaultSignalBaseURL)),
      environment_(std::move(environment)),
      queue_(runtime.makeQueue("com.orvane.rendezvous", QualityOfService::utility)) {}

std::string E2EERendezvousClient::normalizedBaseURL(const std::optional<std::string>& baseURL) const {
    return E2EESignalCrypto::resolvedSignalBaseURL(baseURL, environment_, defaultSignalBaseURL_);
}

void E2EERendezvousClient::prewarm(const std::optional<std::string>& baseURL) {
    const std::string base = normalizedBaseURL(baseURL);
    const MonotonicTime now = runtime_.clock().monotonicNow();
    {
        std::lock_guard lock(prewarmLock_);
        const auto found = prewarmedAt_.find(base);
        if (found != prewarmedAt_.end() && now - found->second < prewarmSpacing) return;
        prewarmedAt_[base] = now;
    }
    const std::string url = base + std::string(healthPath);
    if (!isUsableURL(url)) return;
    http_->send(getRequest(url, healthTimeout), queue_, [](std::expected<HttpResponse, HttpError>) {});
}

void E2EERendezvousClient::publish(const SignalEnvelope& envelope, const std::string& hostID,
                                   const std::string& secretKeyBase64, const std::optional<std::string>& baseURL,
                                   std::shared_ptr<SerialQueue> queue, PublishCompletion completion) {
    const std::string topic = E2EESignalCrypto::deriveTopic(secretKeyBase64, hostID);
    const auto sealed = E2EESignalCrypto::seal(envelope, secretKeyBase64);
    if (!sealed) {
        queue->async([completion = std::move(completion)] {
            completion(std::unexpected(SignalError{std::nullopt, "sealing failed"}));
        });
        return;
    }
    const std::string base = normalizedBaseURL(baseURL);
    const std::string url = base + "/" + topic;
    if (!isUsableURL(url)) {
        // Nothing was sent: a caller waiting for an answer must not wait.
        queue->async([completion = std::move(completion), base] {
            completion(
                std::unexpected(SignalError{std::nullopt, fmt::format("no usable signalling URL: \"{}\"", base)}));
        });
        return;
    }
    HttpRequest request = getRequest(url, publishTimeout);
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "text/plain");
    request.body.assign(sealed->begin(), sealed->end());
    http_->send(std::move(request), std::move(queue),
                [completion = std::move(completion)](std::expected<HttpResponse, HttpError> result) {
                    completion(outcome(result, "Signal HTTP "));
                });
}

std::optional<std::string> E2EERendezvousClient::subscriptionURL(const std::string& hostID,
                                                                 const std::string& secretKeyBase64,
                                                                 const std::optional<std::string>& baseURL,
                                                                 int sinceSeconds) const {
    std::string url =
        normalizedBaseURL(baseURL) + "/" + E2EESignalCrypto::deriveTopic(secretKeyBase64, hostID) + "/json?poll=0";
    if (sinceSeconds >= 1) url += fmt::format("&since={}s", sinceSeconds);
    if (!isUsableURL(url)) return std::nullopt;
    return url;
}

std::shared_ptr<SignalStream> E2EERendezvousClient::subscribe(const std::string& hostID,
                                                              const std::string& secretKeyBase64,
                                                              const std::optional<std::string>& baseURL,
                                                              int sinceSeconds, std::shared_ptr<SerialQueue> queue,
                                                              SignalStream::Handlers handlers) {
    const auto url = subscriptionURL(hostID, secretKeyBase64, baseURL, sinceSeconds);
    if (!url) {
        queue->async([completion = std::move(handlers.completion)] {
            if (completion) completion({});
        });
        return nullptr;
    }
    return openStream(*url, secretKeyBase64, std::move(queue), std::move(handlers));
}

std::shared_ptr<SignalStream> E2EERendezvousClient::openStream(const std::string& url,
                                                               const std::string& secretKeyBase64,
                                                               std::shared_ptr<SerialQueue> queue,
                                                               SignalStream::Handlers handlers) {
    auto stream = std::shared_ptr<SignalStream>(
        new SignalStream(runtime_, std::move(queue), secretKeyBase64, std::move(handlers)));
    stream->start(*http_, getRequest(url, subscribeTimeout));
    return stream;
}

}  // namespace orvane
