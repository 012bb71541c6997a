#include "platform/net/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <map>
#include <mutex>

#include "core/common/Check.h"
#include "platform/net/NetContext.h"

namespace orvane {

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ORVANE_CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); });
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

// One transfer: its easy handle lives on the strand, its completion flag is
// shared with cancel() from any thread.
struct CurlTransfer final : HttpTask, std::enable_shared_from_this<CurlTransfer> {
    std::weak_ptr<CurlHttpClient::Impl> owner;
    std::shared_ptr<SerialQueue> queue;
    HttpClient::Completion completion;
    HttpClient::LineHandler onLine;  // set for a stream
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    Bytes body;
    HttpLineSplitter splitter;
    size_t maxBodyBytes = HttpClient::maxBodyBytes;
    long status = 0;
    bool tooLarge = false;
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};  // no line is handed over after cancel()

    ~CurlTransfer() override {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }

    void cancel() override;

    // Posts the completion once, after every line posted before it.
    void complete(std::expected<HttpResponse, HttpError> result) {
        if (finished.exchange(true)) return;
        queue->async([completion = std::move(completion), result = std::move(result)]() mutable {
            completion(std::move(result));
        });
    }

    void postLine(std::string line) {
        queue->async([self = shared_from_this(), line = std::move(line)] {
            if (!self->cancelled.load()) self->onLine(line);
        });
    }
};

struct CurlHttpClient::Impl : std::enable_shared_from_this<CurlHttpClient::Impl> {
    struct Watch {
        explicit Watch(asio::io_context& context, curl_socket_t fd) : descriptor(context, fd) {}
        asio::posix::stream_descriptor descriptor;
        int what = 0;
        bool readPending = false;
        bool writePending = false;
        bool removed = false;
    };

    explicit Impl(NetIo& io) : context(io.context()), strand(asio::make_strand(*context)), timer(strand) {
        initialiseCurlOnce();
        multi = curl_multi_init();
        ORVANE_CHECK(multi != nullptr);
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socketCallback);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timerCallback);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(HttpClient::maxConnectionsPerHost));
    }

    ~Impl() { closeMulti(); }

    // Ends curl's side: its cached connections close through the socket
    // callback, then whatever is still watched is let go without closing.
    void closeMulti() {
        if (!multi) return;
        for (auto& [easy, transfer] : transfers) curl_multi_remove_handle(multi, easy);
        curl_multi_cleanup(multi);
        multi = nullptr;
        for (auto& [fd, watch] : watches) {
            watch->removed = true;
            std::error_code ignored;
            watch->descriptor.cancel(ignored);
            watch->descriptor.release();
        }
        watches.clear();
    }

    // --- On the strand.

    void add(std::shared_ptr<CurlTransfer> transfer) {
        if (shutDown || transfer->finished.load()) {
            transfer->complete(std::unexpected(HttpError{std::string(HttpError::cancelledText)}));
            return;
        }
        transfers.emplace(transfer->easy, transfer);
        if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
            transfers.erase(transfer->easy);
            transfer->complete(std::unexpected(HttpError{"curl refused the transfer"}));
        }
    }

    void remove(CURL* easy) {
        const auto found = transfers.find(easy);
        if (found == transfers.end()) return;
        auto keep = found->second;  // the handle outlives its removal
        transfers.erase(found);
        curl_multi_remove_handle(multi, easy);
    }

    void shutdown() {
        shutDown = true;
        auto pending = std::move(transfers);
        transfers.clear();
        for (auto& [easy, transfer] : pending) {
            curl_multi_remove_handle(multi, easy);
            transfer->complete(std::unexpected(HttpError{std::string(HttpError::cancelledText)}));
        }
        closeMulti();
        timer.cancel();
    }

    void action(curl_socket_t fd, int events) {
        if (!multi) return;
        int running = 0;
        curl_multi_socket_action(multi, fd, events, &running);
        collectFinished();
    }

    void collectFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            const auto found = transfers.find(easy);
            if (found == transfers.end()) continue;
            auto transfer = found->second;
            transfers.erase(found);
            curl_multi_remove_handle(multi, easy);
            finishTransfer(*transfer, code);
        }
    }

    void finishTransfer(CurlTransfer& transfer, CURLcode code) {
        long status = transfer.status;
        if (status == 0) curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        const bool streamed = static_cast<bool>(transfer.onLine);
        // A streamed transfer that a non-2xx status stopped still reports the status.
        if (code == CURLE_OK || (streamed && status != 0 && !isSuccess(static_cast<int>(status)))) {
            if (streamed && isSuccess(static_cast<int>(status))) {
                transfer.splitter.finish([&](std::string line) { transfer.postLine(std::move(line)); });
            }
            transfer.complete(HttpResponse{static_cast<int>(status), std::move(transfer.body)});
            return;
        }
        if (transfer.tooLarge) {
            transfer.complete(std::unexpected(HttpError{"response body too large"}));
            return;
        }
        const std::string text = transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(code);
        transfer.complete(std::unexpected(HttpError{text}));
    }

    void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
        if ((watch->what & CURL_POLL_IN) && !watch->readPending) {
            watch->readPending = true;
            watch->descriptor.async_wait(
                asio::posix::stream_descriptor::wait_read,
                asio::bind_executor(strand, [self = shared_from_this(), fd, watch](const std::error_code& error) {
                    watch->readPending = false;
                    if (error || watch->removed) return;
                    self->action(fd, CURL_CSELECT_IN);
                    if (!watch->removed) self->arm(fd, watch);
                }));
        }
        if ((watch->what & CURL_POLL_OUT) && !watch->writePending) {
            watch->writePending = true;
            watch->descriptor.async_wait(
                asio::posix::stream_descriptor::wait_write,
                asio::bind_executor(strand, [self = shared_from_this(), fd, watch](const std::error_code& error) {
                    watch->writePending = false;
                    if (error || watch->removed) return;
                    self->action(fd, CURL_CSELECT_OUT);
                    if (!watch->removed) self->arm(fd, watch);
                }));
        }
    }

    static int socketCallback(CURL*, curl_socket_t fd, int what, void* data, void*) {
        auto* self = static_cast<Impl*>(data);
        if (what == CURL_POLL_REMOVE) {
            const auto found = self->watches.find(fd);
            if (found != self->watches.end()) {
                found->second->removed = true;
                std::error_code ignored;
                found->second->descriptor.cancel(ignored);
                found->second->descriptor.release();  // curl closes its own socket
                self->watches.erase(found);
            }
            return 0;
        }
        auto& watch = self->watches[fd];
        if (!watch) watch = std::make_shared<Watch>(*self->context, fd);
        watch->what = what;
        self->arm(fd, watch);
        return 0;
    }

    static int timerCallback(CURLM*, long timeoutMs, void* data) {
        auto* self = static_cast<Impl*>(data);
        self->timer.cancel();
        if (timeoutMs < 0) return 0;
        self->timer.expires_after(std::chrono::milliseconds(timeoutMs));
        self->timer.async_wait([weak = self->weak_from_this()](const std::error_code& error) {
            if (error) return;
            if (auto self = weak.lock()) self->action(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<CurlTransfer*>(user);
        const size_t length = size * count;
        if (transfer.finished.load()) return 0;
        if (transfer.onLine) {
            if (transfer.status == 0) curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &transfer.status);
            if (!isSuccess(static_cast<int>(transfer.status))) return 0;  // the status is all the caller gets
            transfer.splitter.feed(std::string_view(data, length),
                                   [&](std::string line) { transfer.postLine(std::move(line)); });
            return length;
        }
        if (transfer.body.size() + length > transfer.maxBodyBytes) {
            transfer.tooLarge = true;
            return 0;
        }
        transfer.body.insert(transfer.body.end(), data, data + length);
        return length;
    }

    std::shared_ptr<NetContext> context;
    asio::strand<asio::io_context::executor_type> strand;
    asio::steady_timer timer;
    CURLM* multi = nullptr;
    std::map<CURL*, std::shared_ptr<CurlTransfer>> transfers;
    std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
    bool shutDown = false;
};

void CurlTransfer::cancel() {
    cancelled = true;
    complete(std::unexpected(HttpError{std::string(HttpError::cancelledText)}));
    if (auto impl = owner.lock()) {
        impl->context->post(impl->strand, [impl, easy = easy] { impl->remove(easy); });
    }
}

namespace {

std::shared_ptr<CurlTransfer> makeTransfer(const std::shared_ptr<CurlHttpClient::Impl>& impl, HttpRequest& request,
                                           std::shared_ptr<SerialQueue> queue, HttpClient::Completion completion,
                                           HttpClient::LineHandler onLine) {
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->owner = impl;
    transfer->queue = std::move(queue);
    transfer->completion = std::move(completion);
    transfer->onLine = std::move(onLine);
    CURL* easy = curl_easy_init();
    ORVANE_CHECK(easy != nullptr);
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.maxRedirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (request.maxBodyBytes) transfer->maxBodyBytes = std::min(*request.maxBodyBytes, HttpClient::maxBodyBytes);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpClient::Impl::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    if (request.idleTimeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
        const long idleSeconds = std::max<long>(1, static_cast<long>((request.idleTimeout.count() + 999) / 1000));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    }
    if (request.totalTimeout) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout->count()));
    }
    if (request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
        // The body stays the one given; only the verb changes.
        if (request.method == "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
        ORVANE_CHECK(request.method == "GET") << "unsupported method " << request.method;
    }
    for (const auto& [name, value] : request.headers) {
        transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
    }
    if (transfer->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    return transfer;
}

}  // namespace

CurlHttpClient::CurlHttpClient(NetIo& io) : impl_(std::make_shared<Impl>(io)) {}

CurlHttpClient::~CurlHttpClient() {
    impl_->context->postOrRun(impl_->strand, [impl = impl_] { impl->shutdown(); });
}

std::shared_ptr<HttpTask> CurlHttpClient::send(HttpRequest request, std::shared_ptr<SerialQueue> queue,
                                               Completion completion) {
    auto transfer = makeTransfer(impl_, request, std::move(queue), std::move(completion), nullptr);
    // Refused once the NetIo is gone: the request ends as cancelled.
    if (!impl_->context->post(impl_->strand, [impl = impl_, transfer] { impl->add(transfer); })) transfer->cancel();
    return transfer;
}

std::shared_ptr<HttpTask> CurlHttpClient::stream(HttpRequest request, std::shared_ptr<SerialQueue> queue,
                                                 LineHandler onLine, Completion completion) {
    ORVANE_CHECK(onLine != nullptr);
    auto transfer = makeTransfer(impl_, request, std::move(queue), std::move(completion), std::move(onLine));
    if (!impl_->context->post(impl_->strand, [impl = impl_, transfer] { impl->add(transfer); })) transfer->cancel();
    return transfer;
}

}  // namespace orvane
