#include "platform/net/NetIo.h"

#include <asio.hpp>
#include <string>
#include <vector>

#include "core/common/Check.h"
#include "platform/net/AsioTcpListener.h"
#include "platform/net/AsioUdpListener.h"
#include "platform/net/AvahiServiceAdvertiser.h"
#include "platform/net/NetContext.h"
#include "platform/net/NetlinkPathMonitor.h"

namespace orvane {

struct NetIo::Impl {
    std::shared_ptr<NetContext> context = std::make_shared<NetContext>();
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*context);
    std::vector<std::unique_ptr<RuntimeThread>> threads;
};

NetIo::NetIo(Runtime& runtime, int threadCount) : impl_(std::make_unique<Impl>()) {
    ORVANE_CHECK(threadCount >= 1) << "NetIo needs a thread";
    for (int i = 0; i < threadCount; ++i) {
        impl_->threads.push_back(runtime.startThread("net-io-" + std::to_string(i), [impl = impl_.get()] {
            // A handler that throws is a programming error of this library;
            // let it end the process with its message rather than lose it.
            impl->context->run();
        }));
    }
}

NetIo::~NetIo() {
    impl_->work.reset();
    impl_->context->stop();
    for (auto& thread : impl_->threads) thread->join();
    // Objects may outlive this (each holds the context): from here on they
    // queue nothing in it, and what waits in it is run or destroyed now, so
    // that no handler keeps its object, and the context with it, for good.
    impl_->context->shutDown();
}

std::shared_ptr<NetContext> NetIo::context() { return impl_->context; }

std::expected<std::shared_ptr<TcpListener>, NetError> NetIo::makeTcpListener(const TcpListenerOptions& options) {
    return AsioTcpListener::make(impl_->context, options);
}

std::expected<std::shared_ptr<UdpListener>, NetError> NetIo::makeUdpListener(const UdpListenerOptions& options) {
    return AsioUdpListener::make(impl_->context, options);
}

std::shared_ptr<PathMonitor> NetIo::makePathMonitor() { return std::make_shared<NetlinkPathMonitor>(impl_->context); }

std::shared_ptr<ServiceAdvertiser> NetIo::makeServiceAdvertiser() {
    return std::make_shared<AvahiServiceAdvertiser>(impl_->context);
}

}  // namespace orvane
