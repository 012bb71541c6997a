#include "platform/vnc/VncClient.h"

#include <fcntl.h>
#include <poll.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/common/Log.h"

namespace orvane {

namespace {

const Logger logger{"VNC"};

// The tag under which each rfbClient finds its VncClient.
char ownerTag;

// libvncclient prints through two global hooks; both go to our log, its
// chatter at debug level and its errors as warnings.
void formatLibraryLine(LogLevel level, const char* format, va_list arguments) {
    if (!Log::isEnabled(level)) return;
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    Log::write(level, logger.tag(), text);
}

void libraryLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    formatLibraryLine(LogLevel::debug, format, arguments);
    va_end(arguments);
}

void libraryError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    formatLibraryLine(LogLevel::warning, format, arguments);
    va_end(arguments);
}

void routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        rfbClientLog = libraryLog;
        rfbClientErr = libraryError;
    });
}

void appendU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

std::optional<Rect> unite(const std::optional<Rect>& a, const Rect& b) { return a ? a->united(b) : b; }

}  // namespace

std::expected<std::unique_ptr<VncClient>, std::string> VncClient::connect(Options options, const Clock& clock) {
    routeLibraryLog();
    std::unique_ptr<VncClient> client(new VncClient(std::move(options), clock));
    if (!client->open() || !client->handshake()) return std::unexpected(client->error_);
    return client;
}

VncClient::VncClient(Options options, const Clock& clock) : options_(std::move(options)), clock_(clock) {}

VncClient::~VncClient() {
    if (client_ != nullptr) {
        // The library closes the socket it was handed.
        client_->frameBuffer = nullptr;
        rfbClientCleanup(client_);
    } else if (socket_ >= 0) {
        ::close(socket_);
    }
}

bool VncClient::open() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (options_.socketPath.empty() || options_.socketPath.size() >= sizeof address.sun_path) {
        fail("the socket path is empty or too long");
        return false;
    }
    std::memcpy(address.sun_path, options_.socketPath.data(), options_.socketPath.size());
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) {
        fail(fmt::format("no socket: {}", std::strerror(errno)));
        return false;
    }
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS && errno != EAGAIN) {
        fail(fmt::format("cannot connect to {}: {}", options_.socketPath, std::strerror(errno)));
        return false;
    }
    // A listener whose backlog is full keeps us waiting; a listener that
    // never accepts must not keep us for ever.
    pollfd descriptor{.fd = socket_, .events = POLLOUT, .revents = 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&descriptor, 1, static_cast<int>(options_.connectTimeout.count())) != 1 ||
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        fail(fmt::format("cannot connect to {} within {} ms", options_.socketPath, options_.connectTimeout.count()));
        return false;
    }
    return true;
}

bool VncClient::handshake() {
    // 8 bits per sample, 3 samples, 4 bytes per pixel, laid out as B, G, R, X.
    client_ = rfbGetClient(8, 3, 4);
    if (client_ == nullptr) {
        fail("libvncclient could not make a client");
        return false;
    }
    client_->format.redShift = 16;
    client_->format.greenShift = 8;
    client_->format.blueShift = 0;
    client_->appData.encodingsString = "copyrect raw";
    client_->appData.useRemoteCursor = FALSE;
    client_->canHandleNewFBSize = TRUE;
    client_->readTimeout = static_cast<unsigned>(
        std::max<int64_t>(std::chrono::ceil<std::chrono::seconds>(options_.messageDeadline).count(), 1));
    client_->MallocFrameBuffer = &VncClient::mallocFrameBuffer;
    client_->GotFrameBufferUpdate = &VncClient::gotUpdate;
    client_->FinishedFrameBufferUpdate = &VncClient::finishedUpdate;
    client_->programName = "orvane";
    client_->sock = socket_;
    rfbClientSetClientData(client_, &ownerTag, this);
    if (!InitialiseRFBConnection(client_)) return fail("the server refused the handshake"), false;
    client_->width = client_->si.framebufferWidth;
    client_->height = client_->si.framebufferHeight;
    if (!mallocFrameBuffer(client_)) return false;
    if (!SetFormatAndEncodings(client_)) return fail("the server did not take the pixel format"), false;
    std::vector<uint8_t> request{3, 0};
    for (const int value : {0, 0, client_->width, client_->height}) appendU16(request, static_cast<uint32_t>(value));
    return sendBytes(request.data(), request.size()) || (fail("the first update request failed"), false);
}

VncClient* VncClient::owner(_rfbClient* client) {
    return static_cast<VncClient*>(rfbClientGetClientData(client, &ownerTag));
}

rfbBool VncClient::mallocFrameBuffer(rfbClient* client) {
    auto* self = owner(client);
    const int width = client->width, height = client->height;
    if (width <= 0 || height <= 0 || width > self->options_.maxWidth || height > self->options_.maxHeight) {
        self->fail(fmt::format("the server's framebuffer of {}×{} is outside 1×1 … {}×{}", width, height,
                               self->options_.maxWidth, self->options_.maxHeight));
        return FALSE;
    }
    self->framebuffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    client->frameBuffer = self->framebuffer_.data();
    self->width_ = width;
    self->height_ = height;
    // All of it counts as changed once the first update at this size is in:
    // until then the framebuffer holds nothing of the server's.
    self->updateDamage_ = Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
    self->finishedDamage_.reset();
    return TRUE;
}

void VncClient::gotUpdate(rfbClient* client, int x, int y, int width, int height) {
    auto* self = owner(client);
    const Rect bounds{0, 0, static_cast<double>(client->width), static_cast<double>(client->height)};
    const Rect rect =
        Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)}
            .intersection(bounds);
    if (rect.width > 0 && rect.height > 0) self->updateDamage_ = unite(self->updateDamage_, rect);
}

void VncClient::finishedUpdate(rfbClient* client) {
    auto* self = owner(client);
    if (self->updateDamage_) self->finishedDamage_ = unite(self->finishedDamage_, *self->updateDamage_);
    self->updateDamage_.reset();
    ++self->finishedUpdates_;
    std::vector<uint8_t> request{3, 1};
    for (const int value : {0, 0, client->width, client->height}) appendU16(request, static_cast<uint32_t>(value));
    self->sendBytes(request.data(), request.size());
}

bool VncClient::pump(std::chrono::milliseconds wait) {
    if (broken_) return fail(error_.empty() ? "the connection was ended" : error_), false;
    flushPending();
    // The library reads ahead: a message it already holds is handled without
    // waiting for the socket.
    if (client_->buffered == 0) {
        short events = POLLIN;
        {
            std::lock_guard guard(sendMutex_);
            if (!pending_.empty()) events |= POLLOUT;
        }
        pollfd descriptor{.fd = socket_, .events = events, .revents = 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) return fail(fmt::format("poll failed: {}", std::strerror(errno))), false;
        if (ready <= 0) return true;
        if (descriptor.revents & POLLOUT) flushPending();
        if (!(descriptor.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    }
    return handleMessage();
}

bool VncClient::handleMessage() {
    busySinceNs_ = std::max<uint64_t>(clock_.monotonicNs(), 1);
    const bool handled = HandleRFBServerMessage(client_);
    busySinceNs_ = 0;
    if (handled && !broken_) return true;
    fail(stalled_ ? "the server stalled in the middle of a message" : "the server closed or broke the connection");
    return false;
}

GrabbedImage VncClient::framebuffer() const {
    const int width = width_, height = height_;
    return {framebuffer_.data(), width, height, static_cast<size_t>(width) * 4};
}

std::optional<Rect> VncClient::takeDamage() { return std::exchange(finishedDamage_, std::nullopt); }

Size VncClient::framebufferSize() const {
    return {static_cast<double>(width_.load()), static_cast<double>(height_.load())};
}

bool VncClient::sendPointer(int x, int y, uint8_t buttonMask) {
    const Size size = framebufferSize();
    const int clampedX = std::clamp(x, 0, std::max(static_cast<int>(size.width) - 1, 0));
    const int clampedY = std::clamp(y, 0, std::max(static_cast<int>(size.height) - 1, 0));
    std::vector<uint8_t> message{5, buttonMask};
    appendU16(message, static_cast<uint32_t>(clampedX));
    appendU16(message, static_cast<uint32_t>(clampedY));
    return sendBytes(message.data(), message.size());
}

bool VncClient::sendKey(uint32_t keysym, bool down) {
    const uint8_t message[8] = {4,
                                static_cast<uint8_t>(down ? 1 : 0),
                                0,
                                0,
                                static_cast<uint8_t>(keysym >> 24),
                                static_cast<uint8_t>(keysym >> 16),
                                static_cast<uint8_t>(keysym >> 8),
                                static_cast<uint8_t>(keysym)};
    return sendBytes(message, sizeof message);
}

bool VncClient::sendBytes(const uint8_t* data, size_t size) {
    std::lock_guard guard(sendMutex_);
    if (broken_ || socket_ < 0) return false;
    if (pending_.empty()) {
        // Messages are a few bytes: the socket takes each whole or not at all.
        const ssize_t sent = ::send(socket_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(size)) return true;
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    if (pending_.size() + size > options_.maxPendingInputBytes) return false;
    pending_.insert(pending_.end(), data, data + size);
    return true;
}

void VncClient::flushPending() {
    std::lock_guard guard(sendMutex_);
    if (pending_.empty() || broken_) return;
    const ssize_t sent = ::send(socket_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) pending_.erase(pending_.begin(), pending_.begin() + sent);
}

void VncClient::interrupt() {
    std::lock_guard guard(sendMutex_);
    if (broken_.exchange(true) || socket_ < 0) return;
    // Wakes a reader blocked in poll or in the library's reads: they see the
    // end of the stream. The descriptor stays open until the client goes.
    ::shutdown(socket_, SHUT_RDWR);
}

bool VncClient::checkStall() {
    const uint64_t since = busySinceNs_;
    if (since == 0 || clock_.monotonicNs() - since <=
                          static_cast<uint64_t>(std::chrono::nanoseconds(options_.messageDeadline).count()))
        return false;
    logger.warning("the server at {} stalled for more than {} ms; the connection ends", options_.socketPath,
                   options_.messageDeadline.count());
    stalled_ = true;
    interrupt();
    return true;
}

void VncClient::fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
}

}  // namespace orvane
