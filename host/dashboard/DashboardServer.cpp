#include "host/dashboard/DashboardServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <vector>

#include <httplib.h>

#include "core/common/Bytes.h"
#include "core/crypto/ConstantTime.h"
#include "core/crypto/SecureRandom.h"
#include "core/designkit/DesignTokensCss.h"
#include "core/designkit/OVComponentsCss.h"
#include "host/dashboard/DashboardAssets.h"
#include "host/dashboard/DashboardHttp.h"
#include "host/dashboard/DashboardKitBench.h"
#include "platform/runtime/RuntimeThread.h"

namespace orvane {

namespace {

std::string randomHex(size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : secureRandom(bytes)) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

bool constantTimeTextEqual(std::string_view a, std::string_view b) {
    return constantTimeEqual(ByteView(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
                             ByteView(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

// A page names itself with a short random identifier.
bool validPageID(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

// Where a login link comes from, for the pages that refuse one.
constexpr const char* newLinkHint =
    "登录链接只能用一次，并在几分钟后失效：在终端运行 orvane-host --dashboard-link，"
    "或在托盘菜单中选「打开控制面板」，即可获得新链接。\n";

void plain(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void secureHeaders(httplib::Response& response) {
    response.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

std::string sseEvent(std::string_view name, const std::string& data) {
    std::string event = "event: ";
    event += name;
    event += "\ndata: ";
    event += data;
    event += "\n\n";
    return event;
}

}  // namespace

std::expected<std::unique_ptr<DashboardServer>, std::string> DashboardServer::start(
    Runtime& runtime, std::shared_ptr<DashboardPresenter> presenter, std::shared_ptr<DashboardFeed> feed,
    Options options) {
    auto server = std::make_unique<DashboardServer>(Passkey{}, runtime, std::move(presenter), std::move(feed),
                                                    std::move(options));
    auto& http = *server->http_;
    if (server->options_.port == 0) {
        const int port = http.bind_to_any_port(server->options_.address);
        if (port <= 0) return std::unexpected("no free port on " + server->options_.address);
        server->port_ = static_cast<uint16_t>(port);
    } else {
        if (!http.bind_to_port(server->options_.address, server->options_.port)) {
            return std::unexpected("port " + std::to_string(server->options_.port) + " is in use");
        }
        server->port_ = server->options_.port;
    }
    (void)http.widenBacklog(64);
    DashboardServer* self = server.get();
    server->listener_ = runtime.startThread("dashboard-listen", [self] {
        (void)self->http_->listen_after_bind();
        self->markLoopReached();
    });
    return server;
}

DashboardServer::DashboardServer(Passkey, Runtime& runtime, std::shared_ptr<DashboardPresenter> presenter,
                                 std::shared_ptr<DashboardFeed> feed, Options options)
    : runtime_(runtime),
      presenter_(std::move(presenter)),
      feed_(std::move(feed)),
      kitFeed_(std::make_shared<DashboardFeed>()),
      kitBench_(std::make_shared<DashboardKitBench>(runtime, kitFeed_)),
      options_(std::move(options)),
      http_(std::make_unique<DashboardHttp>(
          runtime,
          DashboardHttp::Limits{
              .sizes = {.maxHeadBytes = options_.maxHeadBytes, .maxBodyBytes = options_.maxBodyBytes},
              .headDeadline = options_.headDeadline,
              .bodyDeadline = options_.ioTimeout,
              .writeTimeout = options_.ioTimeout,
          },
          static_cast<size_t>(options_.maxStreams) + options_.workerMargin, [this] { markLoopReached(); })) {
    auto& http = *http_;
    // SO_REUSEADDR only: the library's SO_REUSEPORT would let another
    // process of the user bind the same port and take the page's requests.
    // TCP_NODELAY (inherited by accepted sockets): an event is a small
    // write, and Nagle's wait for the reader's delayed acknowledgement would
    // hold the next one back by tens of milliseconds.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        (void)setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // The library still checks a body's declared length; the reader has
    // refused anything longer already.
    http.set_payload_max_length(options_.maxBodyBytes);
    installRoutes();
}

DashboardServer::~DashboardServer() { stop(); }

void DashboardServer::stop() {
    if (stopped_.exchange(true)) return;
    feed_->close();
    kitFeed_->close();
    if (listener_) {
        // The library's stop() does nothing before its loop has started, so a
        // stop right after start waits for the loop (or its early end) first.
        loopReached_.wait(false);
        http_->stopReading();
        http_->stop();
        listener_->join();
    }
}

size_t DashboardServer::connectionsBeingRead() const { return http_->connectionsBeingRead(); }

void DashboardServer::markLoopReached() {
    loopReached_.store(true);
    loopReached_.notify_all();
}

std::string DashboardServer::issueLoginURL() {
    LoginLink link{.token = randomHex(32), .expires = runtime_.clock().monotonicNow() + options_.loginLinkLifetime};
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/login?token=" + link.token;
    std::lock_guard lock(accessMutex_);
    links_.push_back(std::move(link));
    while (links_.size() > options_.maxLoginLinks) links_.pop_front();
    return url;
}

std::optional<std::string> DashboardServer::redeem(const std::string& token) {
    const auto now = runtime_.clock().monotonicNow();
    std::lock_guard lock(accessMutex_);
    std::erase_if(links_, [now](const LoginLink& link) { return link.expires <= now; });
    // Every link is compared, so the time taken says nothing of which matched.
    auto found = links_.end();
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (constantTimeTextEqual(token, it->token)) found = it;
    }
    if (found == links_.end()) return std::nullopt;
    links_.erase(found);
    sessions_.push_back(randomHex(32));
    while (sessions_.size() > options_.maxSessions) sessions_.pop_front();
    return sessions_.back();
}

bool DashboardServer::hostAllowed(const std::string& host) const {
    const std::string port = std::to_string(port_);
    return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool DashboardServer::originAllowed(const std::string& origin) const {
    const std::string port = std::to_string(port_);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

bool DashboardServer::hasSessionCookie(const std::string& header) const {
    // "a=b; orvane_dashboard=…; c=d"
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string_view pair(header.data() + at, end - at);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == cookieName) {
            std::lock_guard lock(accessMutex_);
            bool known = false;
            for (const auto& session : sessions_) known |= constantTimeTextEqual(pair.substr(equals + 1), session);
            if (known) return true;
        }
        at = end + 1;
    }
    return false;
}

void DashboardServer::post(std::function<void(DashboardPresenter&)> work) {
    runtime_.mainQueue()->async([weak = std::weak_ptr<DashboardPresenter>(presenter_), work = std::move(work)] {
        if (auto presenter = weak.lock()) work(*presenter);
    });
}

void DashboardServer::postToKit(std::function<void(DashboardKitBench&)> work) {
    runtime_.mainQueue()->async([weak = std::weak_ptr<DashboardKitBench>(kitBench_), work = std::move(work)] {
        if (auto bench = weak.lock()) work(*bench);
    });
}

void DashboardServer::installRoutes() {
    using httplib::Request;
    using httplib::Response;
    using Handled = httplib::Server::HandlerResponse;
    auto& http = *http_;

    http.set_pre_routing_handler([this](const Request& request, Response& response) {
        secureHeaders(response);
        if (!hostAllowed(request.get_header_value("Host"))) {
            plain(response, 403, "forbidden host\n");
            return Handled::Handled;
        }
        if (request.path.starts_with("/static/") || request.path == "/login") return Handled::Unhandled;
        response.set_header("Cache-Control", "no-store");
        if (!hasSessionCookie(request.get_header_value("Cookie"))) {
            plain(response, 401, std::string("请先登录控制台。") + newLinkHint);
            return Handled::Handled;
        }
        if (request.method == "POST") {
            const bool sameOrigin = request.has_header("Origin")
                                        ? originAllowed(request.get_header_value("Origin"))
                                        : request.get_header_value("Sec-Fetch-Site") == "same-origin";
            if (!sameOrigin) {
                plain(response, 403, "cross-origin request\n");
                return Handled::Handled;
            }
            const std::string type = request.get_header_value("Content-Type");
            if (type != "application/json" && !type.starts_with("application/json;")) {
                plain(response, 415, "JSON only\n");
                return Handled::Handled;
            }
        }
        return Handled::Unhandled;
    });

    http.Get("/login", [this](const Request& request, Response& response) {
        response.set_header("Cache-Control", "no-store");
        const auto session = redeem(request.get_param_value("token"));
        if (!session) return plain(response, 403, std::string("此登录链接已用过或已过期。") + newLinkHint);
        response.set_header("Set-Cookie",
                            std::string(cookieName) + "=" + *session + "; Path=/; HttpOnly; SameSite=Strict");
        response.set_redirect("/", 303);
    });

    auto page = [](std::string_view name) {
        return [name](const Request&, Response& response) {
            const auto asset = findDashboardAsset(name);
            if (!asset) return plain(response, 404, "missing\n");
            response.set_content(std::string(asset->body), std::string(asset->contentType));
        };
    };
    http.Get("/", page("index.html"));
    http.Get("/kit", page("kit.html"));

    http.Get(R"(/static/([a-z0-9.\-]+))", [](const Request& request, Response& response) {
        const std::string name = request.matches[1];
        response.set_header("Cache-Control", "no-cache");
        if (name == "tokens.css") return response.set_content(designTokensCss(), "text/css; charset=utf-8");
        if (name == "components.css") {
            return response.set_content(designKitComponentsCss(), "text/css; charset=utf-8");
        }
        const auto asset = findDashboardAsset(name);
        if (!asset || name.ends_with(".html")) return plain(response, 404, "missing\n");
        response.set_content(std::string(asset->body), std::string(asset->contentType));
    });

    http.Get("/api/kit", [](const Request&, Response& response) {
        response.set_content(dashboardKitDocument(), "application/json");
    });

    http.Get("/api/state", [this](const Request& request, Response& response) {
        response.set_content(feed_->stateDocument(request.get_param_value("page")), "application/json");
    });

    http.Get("/api/link", [this](const Request&, Response& response) {
        response.set_content(feed_->link(), "text/plain; charset=utf-8");
    });

    http.Get("/api/qr.png", [this](const Request&, Response& response) {
        const auto png = feed_->qrPng();
        if (!png) return plain(response, 404, "no pairing code yet\n");
        response.set_content(std::string(png->begin(), png->end()), "image/png");
    });

    http.Post("/api/action", [this](const Request& request, Response& response) {
        const std::string pageID = request.get_param_value("page");
        const auto action = parseDashboardAction(request.body);
        if (!action || (!pageID.empty() && !validPageID(pageID))) return plain(response, 400, "bad action\n");
        post([pageID, action = *action](DashboardPresenter& presenter) { presenter.perform(pageID, action); });
        plain(response, 202, "accepted\n");
    });

    http.Get("/api/events",
             [this](const Request& request, Response& response) { openStream(request, response, false); });

    http.Post("/api/kit/action", [this](const Request& request, Response& response) {
        const std::string pageID = request.get_param_value("page");
        if (!validPageID(pageID)) return plain(response, 400, "bad page\n");
        auto action = DashboardKitBench::parseAction(request.body);
        if (!action) return plain(response, 400, action.error() + "\n");
        postToKit([pageID, action = std::move(*action)](DashboardKitBench& bench) { bench.perform(pageID, action); });
        plain(response, 202, "accepted\n");
    });

    http.Get("/api/kit/events",
             [this](const Request& request, Response& response) { openStream(request, response, true); });
}

// One page's stream: everything on opening, then what changed, as
// Server-Sent Events. The stream holds one worker while it is open.
void DashboardServer::openStream(const httplib::Request& request, httplib::Response& response, bool kit) {
    const std::string pageID = request.get_param_value("page");
    if (!validPageID(pageID)) return plain(response, 400, "bad page\n");
    if (openStreams_.fetch_add(1) >= options_.maxStreams) {
        --openStreams_;
        return plain(response, 503, "too many open pages\n");
    }
    if (kit) {
        postToKit([pageID](DashboardKitBench& bench) { bench.pageOpened(pageID); });
    } else {
        post([pageID](DashboardPresenter& presenter) { presenter.pageOpened(pageID); });
    }
    const std::shared_ptr<DashboardFeed> feed = kit ? kitFeed_ : feed_;
    auto signal = runtime_.makeSignal();
    feed->addWaiter(signal);
    auto cursor = std::make_shared<DashboardFeed::Cursor>();
    const std::string alive =
        sseEvent("alive", "{\"silenceLimitMs\":" + std::to_string(options_.silenceLimit.count()) +
                              ",\"reconnectMs\":" + std::to_string(options_.reconnectInterval.count()) + "}");
    auto greeted = std::make_shared<bool>(false);
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, pageID, signal, cursor, feed, alive, greeted](size_t, httplib::DataSink& sink) {
            while (true) {
                if (stopped_.load() || feed->closed()) return false;
                const auto pending = feed->takePending(pageID, *cursor);
                if (!pending.empty()) {
                    // The first event tells the page how long a silence means a lost host.
                    std::string events = *greeted ? "" : alive;
                    *greeted = true;
                    if (pending.state) events += sseEvent("state", *pending.state);
                    if (pending.telemetry) events += sseEvent("telemetry", *pending.telemetry);
                    if (pending.logReset) events += sseEvent("logReset", *pending.logReset);
                    if (pending.logAppend) events += sseEvent("log", *pending.logAppend);
                    return sink.write(events.data(), events.size());
                }
                const auto woke = signal->waitFor(options_.streamHeartbeat);
                if (woke == WaitResult::stopped) return false;
                if (woke == WaitResult::timedOut) return sink.write(alive.data(), alive.size());
            }
        },
        [this, pageID, signal, feed, kit](bool) {
            feed->removeWaiter(signal);
            --openStreams_;
            if (kit) {
                postToKit([pageID](DashboardKitBench& bench) { bench.pageClosed(pageID); });
            } else {
                post([pageID](DashboardPresenter& presenter) { presenter.pageClosed(pageID); });
            }
        });
}

}  // namespace orvane
