#include "platform/net/DescriptorWatcher.h"

#include <poll.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <mutex>

#include "platform/net/NetContext.h"

namespace orvane {
namespace {

short eventsFor(DescriptorWatcher::Readiness readiness) {
    return readiness == DescriptorWatcher::Readiness::readable ? POLLIN : POLLOUT;
}

// Asio's reactor registers each descriptor once, so every watch waits on a
// duplicate of its own; the duplicate is released unclosed by asio and closed
// here.
class AsioDescriptorWatch final : public DescriptorWatch, public std::enable_shared_from_this<AsioDescriptorWatch> {
  public:
    AsioDescriptorWatch(std::shared_ptr<NetContext> context, int fd, DescriptorWatcher::Readiness readiness,
                        std::shared_ptr<SerialQueue> queue, std::function<void()> handler)
        : context_(std::move(context)),
          strand_(asio::make_strand(*context_)),
          descriptor_(strand_, ::dup(fd)),
          readiness_(readiness),
          queue_(std::move(queue)),
          handler_(std::move(handler)) {}

    ~AsioDescriptorWatch() override {
        const int fd = descriptor_.release();
        if (fd >= 0) ::close(fd);
    }

    void arm() {
        context_->post(strand_, [self = shared_from_this()] { self->waitOnStrand(); });
    }

    void cancel() override {
        cancelled_ = true;
        context_->postOrRun(strand_, [self = shared_from_this()] {
            std::error_code ignored;
            self->descriptor_.cancel(ignored);
        });
    }

  private:
    void waitOnStrand() {
        if (cancelled_) return;
        const auto type = readiness_ == DescriptorWatcher::Readiness::readable
                              ? asio::posix::stream_descriptor::wait_read
                              : asio::posix::stream_descriptor::wait_write;
        descriptor_.async_wait(type, asio::bind_executor(strand_, [self = shared_from_this()](std::error_code error) {
                                   if (error || self->cancelled_) return;
                                   // Run the handler on its queue, then wait again:
                                   // level-triggered, like a read or write source.
                                   self->queue_->async([self] {
                                       if (self->cancelled_) return;
                                       self->handler_();
                                       if (!self->cancelled_) self->arm();
                                   });
                               }));
    }

    const std::shared_ptr<NetContext> context_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::posix::stream_descriptor descriptor_;
    const DescriptorWatcher::Readiness readiness_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::function<void()> handler_;
    std::atomic<bool> cancelled_{false};
};

class AsioDescriptorWatcher final : public DescriptorWatcher {
  public:
    explicit AsioDescriptorWatcher(std::shared_ptr<NetContext> context) : context_(std::move(context)) {}
    std::shared_ptr<DescriptorWatch> watch(int fd, Readiness readiness, std::shared_ptr<SerialQueue> queue,
                                           std::function<void()> handler) override {
        auto watch =
            std::make_shared<AsioDescriptorWatch>(context_, fd, readiness, std::move(queue), std::move(handler));
        watch->arm();
        return watch;
    }

  private:
    const std::shared_ptr<NetContext> context_;
};

class PolledDescriptorWatch final : public DescriptorWatch, public std::enable_shared_from_this<PolledDescriptorWatch> {
  public:
    PolledDescriptorWatch(int fd, short events, std::shared_ptr<TimerSource> timer, std::function<void()> handler)
        : fd_(fd), events_(events), timer_(std::move(timer)), handler_(std::move(handler)) {}

    void start(std::chrono::nanoseconds interval) {
        timer_->setHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->poll();
        });
        timer_->schedule(interval, interval);
    }
    void cancel() override { timer_->cancel(); }

  private:
    void poll() {
        pollfd entry{.fd = fd_, .events = events_, .revents = 0};
        if (::poll(&entry, 1, 0) == 1 && entry.revents != 0) handler_();
    }

    const int fd_;
    const short events_;
    const std::shared_ptr<TimerSource> timer_;
    const std::function<void()> handler_;
};

class PolledDescriptorWatcher final : public DescriptorWatcher {
  public:
    PolledDescriptorWatcher(Runtime& runtime, std::chrono::nanoseconds interval)
        : runtime_(runtime), interval_(interval) {}
    std::shared_ptr<DescriptorWatch> watch(int fd, Readiness readiness, std::shared_ptr<SerialQueue> queue,
                                           std::function<void()> handler) override {
        auto watch = std::make_shared<PolledDescriptorWatch>(fd, eventsFor(readiness), runtime_.makeTimer(queue),
                                                             std::move(handler));
        watch->start(interval_);
        return watch;
    }

  private:
    Runtime& runtime_;
    const std::chrono::nanoseconds interval_;
};

}  // namespace

std::shared_ptr<DescriptorWatcher> makeAsioDescriptorWatcher(std::shared_ptr<NetContext> context) {
    return std::make_shared<AsioDescriptorWatcher>(std::move(context));
}

std::shared_ptr<DescriptorWatcher> makePolledDescriptorWatcher(Runtime& runtime, std::chrono::nanoseconds interval) {
    return std::make_shared<PolledDescriptorWatcher>(runtime, interval);
}

}  // namespace orvane
