#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/dashboard/DashboardFeed.h"
#include "host/dashboard/DashboardPresenter.h"
#include "platform/runtime/Runtime.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orvane {

class DashboardHttp;
class DashboardKitBench;

// The dashboard's local web server (cpp-httplib) on 127.0.0.1.
//
// Access: a login link of issueLoginURL() carries a one-time token (64 hex
// digits) that buys, once and within loginLinkLifetime, a fresh session
// cookie (HttpOnly, SameSite=Strict) and a 303 to "/"; a used, unknown or
// stale token gets 403 and a page saying where a new link comes from.
// Tokens and sessions are compared in constant time and live only in this
// process, so a restarted host needs a new login. Everything but the static assets needs the cookie (401);
// every request needs a Host of "127.0.0.1:<port>" or "localhost:<port>"
// (403, so a rebinding DNS name cannot reach the page); a POST needs a
// same-origin Origin (or, without one, Sec-Fetch-Site "same-origin") and a
// JSON body (415 otherwise). Each connection carries one request, read by
// DashboardHttp before the library parses it: a head not complete within 2 s
// gets 408, a head over 16 KiB 431, a body over 16 KiB 413 however it is
// coded, chunked included; a fifth open stream gets 503. Writes time out
// after 5 s, so a stalled reader loses its stream, not memory. The workers
// outnumber the streams by a margin, so open pages and connections still
// being read never take the last worker from a request. The pairing link leaves only in the QR image and the
// no-store "/api/link" route; no document or stream holds it.
//
// The kit page ("/kit") runs its live components through the same rules: its
// actions ("/api/kit/action") drive per-page engines on the main queue
// (DashboardKitBench), whose state returns on the kit's own event stream
// ("/api/kit/events"), which counts against the same stream limit.
//
// Its threads come from the runtime and never wait on the main queue:
// documents come from the feed, actions are posted to the main queue and
// answered 202 at once.
class DashboardServer {
  public:
    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 9473;  // 0: any free port
        std::chrono::seconds ioTimeout{5};
        // From a connection's accept to its head's blank line.
        std::chrono::milliseconds headDeadline{2000};
        size_t maxHeadBytes = 16 * 1024;
        size_t maxBodyBytes = 16 * 1024;
        int maxStreams = 4;
        // Workers beyond one per open stream: requests and connections being
        // read (each for at most headDeadline) share these.
        size_t workerMargin = 8;
        // How long a login link works, and how many work at once.
        std::chrono::seconds loginLinkLifetime{300};
        size_t maxLoginLinks = 8;
        // Sessions at once; a new login beyond them ends the oldest.
        size_t maxSessions = 16;
        // How long an idle stream waits before an "alive" event. The page
        // counts its host lost after silenceLimit without any event (the
        // event tells it the limit), so a host that hangs shows within 3 s;
        // and the event's failed write is how a stream learns that its
        // reader left, which frees its place for another page.
        std::chrono::milliseconds streamHeartbeat{1000};
        std::chrono::milliseconds silenceLimit{2500};
        // How often a page that lost its host asks whether it is back.
        std::chrono::milliseconds reconnectInterval{1000};
    };

    static constexpr std::string_view cookieName = "orvane_dashboard";

    // Binds and starts serving; the failure text when the port cannot be bound.
    static std::expected<std::unique_ptr<DashboardServer>, std::string> start(
        Runtime& runtime, std::shared_ptr<DashboardPresenter> presenter, std::shared_ptr<DashboardFeed> feed,
        Options options);
    ~DashboardServer();  // stops

    // Ends every stream, stops listening and joins every thread. Idempotent.
    void stop();

    uint16_t port() const { return port_; }
    // A new one-time "http://127.0.0.1:<port>/login?token=<64 hex digits>";
    // print it on the terminal or hand it to the browser, never into a log.
    // Beyond maxLoginLinks unused links, the oldest stops working. Thread-safe.
    std::string issueLoginURL();
    int openStreams() const { return openStreams_.load(); }
    // Connections whose request is still being read.
    size_t connectionsBeingRead() const;

    struct Passkey {};
    DashboardServer(Passkey, Runtime& runtime, std::shared_ptr<DashboardPresenter> presenter,
                    std::shared_ptr<DashboardFeed> feed, Options options);

  private:
    void installRoutes();
    // `kit`: the kit page's stream (its feed and bench) instead of the dashboard's.
    void openStream(const httplib::Request& request, httplib::Response& response, bool kit);
    bool hostAllowed(const std::string& host) const;
    bool originAllowed(const std::string& origin) const;
    bool hasSessionCookie(const std::string& cookieHeader) const;
    void post(std::function<void(DashboardPresenter&)> work);
    void postToKit(std::function<void(DashboardKitBench&)> work);
    // The listener has entered the library's accept loop, or has returned
    // without (or after) it; stop() waits for either.
    void markLoopReached();

    Runtime& runtime_;
    std::shared_ptr<DashboardPresenter> presenter_;
    std::shared_ptr<DashboardFeed> feed_;
    std::shared_ptr<DashboardFeed> kitFeed_;
    std::shared_ptr<DashboardKitBench> kitBench_;
    const Options options_;
    std::unique_ptr<DashboardHttp> http_;
    std::unique_ptr<RuntimeThread> listener_;
    uint16_t port_ = 0;
    // A login link's token is used up by its login.
    struct LoginLink {
        std::string token;  // 64 hex digits
        MonotonicTime expires;
    };
    // A login link's token, when it is one not used and not stale, buys a session.
    std::optional<std::string> redeem(const std::string& token);

    mutable std::mutex accessMutex_;
    std::deque<LoginLink> links_;       // guarded by accessMutex_; oldest first
    std::deque<std::string> sessions_;  // guarded by accessMutex_; the cookies' values, oldest first
    std::atomic<int> openStreams_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> loopReached_{false};
};

}  // namespace orvane
