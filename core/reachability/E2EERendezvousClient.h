#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/reachability/E2EESignalCrypto.h"
#include "core/reachability/SignalEnvelope.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// An error of the signalling service: an HTTP status outside 2xx (with its
// code), the transport's text, or "cancelled".
struct SignalError {
    static constexpr std::string_view domain = "OrvaneSignal";
    std::optional<int> httpStatus{};
    std::string description{};
    friend bool operator==(const SignalError&, const SignalError&) = default;
};

// One subscription to a signalling topic: the stream reader and its silence
// watchdog together. Lines arrive and the watchdog ticks on the queue the
// stream was opened with; the completion runs once there, after which no
// handler runs again.
class SignalStream : public std::enable_shared_from_this<SignalStream> {
  public:
    static constexpr std::chrono::seconds watchdogPeriod{8};
    static constexpr std::chrono::seconds silenceLimit{35};
    static constexpr std::chrono::milliseconds freshness{300'000};

    struct Handlers {
        std::function<void()> onReady{};  // once, at the first open, keepalive or message line
        std::function<void(SignalEnvelope)> onEnvelope{};
        // Asked at every watchdog tick and before every envelope: false ends
        // the stream quietly (normally), the envelope dropped.
        std::function<bool()> isStillCurrent{};
        // Normal end of the stream, or the error that ended it.
        std::function<void(std::expected<void, SignalError>)> completion{};
    };

    ~SignalStream();
    // Ends the stream with "cancelled" (when it has not ended yet).
    void cancel();

  private:
    friend class E2EERendezvousClient;
    SignalStream(Runtime& runtime, std::shared_ptr<SerialQueue> queue, std::string secret, Handlers handlers);
    void start(HttpClient& http, HttpRequest request);
    void onLine(const std::string& line);
    void onWatchdog();
    void onFinished(std::expected<HttpResponse, HttpError> result);
    void finish(std::expected<void, SignalError> result);

    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::string secret_;
    Handlers handlers_;
    std::shared_ptr<TimerSource> watchdog_;
    std::shared_ptr<HttpTask> task_;
    MonotonicTime lastActivity_{};
    bool ready_ = false;
    bool finished_ = false;  // on the queue
};

// The HTTP client of the signalling service, a publish/subscribe server in the
// manner of ntfy: sealed envelopes are POSTed to "/" + topic and read back
// from "/" + topic + "/json?poll=0" as JSON lines. One object per process,
// shared by the host's punch coordinator and the client dialer.
class E2EERendezvousClient : public std::enable_shared_from_this<E2EERendezvousClient> {
  public:
    static constexpr std::string_view userAgent = "Orvane/1.1";
    static constexpr std::string_view healthPath = "/v1/health";
    static constexpr std::chrono::seconds prewarmSpacing{15};
    static constexpr std::chrono::seconds healthTimeout{4};
    static constexpr std::chrono::seconds publishTimeout{6};
    static constexpr std::chrono::seconds subscribeTimeout{120};

    using PublishCompletion = std::function<void(std::expected<void, SignalError>)>;

    // `defaultSignalBaseURL` is the configured rendezvous server's (empty:
    // signalling off); `environment` may name another in ORVANE_SIGNAL_URL.
    static std::shared_ptr<E2EERendezvousClient> make(std::shared_ptr<HttpClient> http, Runtime& runtime,
                                                      std::string defaultSignalBaseURL,
                                                      std::map<std::string, std::string> environment);

    const std::string& defaultSignalBaseURL() const { return defaultSignalBaseURL_; }
    std::string normalizedBaseURL(const std::optional<std::string>& baseURL) const;

    // At most one health request per base URL every 15 s; returns at once.
    void prewarm(const std::optional<std::string>& baseURL);

    // Seals and POSTs the envelope to the host's topic; the completion runs
    // once on `queue`. An unusable URL sends nothing and completes with an
    // error naming it ("no usable signalling URL: \"\"" when signalling is off).
    void publish(const SignalEnvelope& envelope, const std::string& hostID, const std::string& secretKeyBase64,
                 const std::optional<std::string>& baseURL, std::shared_ptr<SerialQueue> queue,
                 PublishCompletion completion);

    // Listens on the host's topic ("poll=0", with "&since=Ns" for a positive
    // `sinceSeconds`). Nothing, and the completion at once, for an unusable URL.
    std::shared_ptr<SignalStream> subscribe(const std::string& hostID, const std::string& secretKeyBase64,
                                            const std::optional<std::string>& baseURL, int sinceSeconds,
                                            std::shared_ptr<SerialQueue> queue, SignalStream::Handlers handlers);

    // The URL of a subscription, or nothing when it is not a usable URL.
    std::optional<std::string> subscriptionURL(const std::string& hostID, const std::string& secretKeyBase64,
                                               const std::optional<std::string>& baseURL, int sinceSeconds) const;
    // Opens a subscription on a URL made by subscriptionURL.
    std::shared_ptr<SignalStream> openStream(const std::string& url, const std::string& secretKeyBase64,
                                             std::shared_ptr<SerialQueue> queue, SignalStream::Handlers handlers);

  private:
    E2EERendezvousClient(std::shared_ptr<HttpClient> http, Runtime& runtime, std::string defaultSignalBaseURL,
                         std::map<std::string, std::string> environment);

    const std::shared_ptr<HttpClient> http_;
    Runtime& runtime_;
    const std::string defaultSignalBaseURL_;
    const std::map<std::string, std::string> environment_;
    const std::shared_ptr<SerialQueue> queue_;  // for answers nobody waits for

    std::mutex prewarmLock_;
    std::map<std::string, MonotonicTime> prewarmedAt_;
};

}  // namespace orvane
