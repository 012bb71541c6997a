#include "platform/x11/X11ConnectionWatch.h"

#include <poll.h>

namespace orvane {

X11ConnectionWatch::X11ConnectionWatch(Runtime& runtime, std::shared_ptr<X11Connection> connection,
                                       std::shared_ptr<SerialQueue> queue, std::function<void()> onLost)
    : connection_(std::move(connection)), queue_(std::move(queue)), onLost_(std::move(onLost)) {
    thread_ = runtime.startThread("com.orvane.x11.watch", [this] { watch(); });
}

X11ConnectionWatch::~X11ConnectionWatch() {
    stopping_->store(true);
    thread_->join();
}

void X11ConnectionWatch::watch() {
    // POLLRDHUP alone: the server's ordinary traffic (POLLIN) is left for the
    // readers, and only the peer's close, a hang-up or an error wake us.
    pollfd descriptor{.fd = xcb_get_file_descriptor(connection_->raw()), .events = POLLRDHUP, .revents = 0};
    while (!stopping_->load()) {
        descriptor.revents = 0;
        const int ready = ::poll(&descriptor, 1, static_cast<int>(pollInterval.count()));
        const bool hungUp = ready > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (hungUp || connection_->hasError()) break;
    }
    if (stopping_->load()) return;
    queue_->async([stopping = stopping_, onLost = std::move(onLost_)] {
        if (!stopping->load()) onLost();
    });
}

}  // namespace orvane
