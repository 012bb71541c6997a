// The STUN transactions of the punch socket: requests leave from the punch
// port itself, so the mapping learned is the one a client will reach.

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

#include "core/reachability/IPv4PunchUDPSocket.h"
#include "core/security/PairingCrypto.h"

namespace orvane {

namespace {

// The resend comes at 0.35 t, at most 0.18 s after the request, and only when
// that leaves it at least 0.06 s: t = 0.9 s resends at 0.18 s, t = 0.3 s at
// 0.105 s, t = 0.15 s not at all.
struct STUNResendTuning {
    double fractionOfTimeout = 0.35;
    std::chrono::duration<double> latest{0.18};
    std::chrono::duration<double> earliest{0.06};
};

std::chrono::nanoseconds asNanoseconds(std::chrono::duration<double> duration) {
    return std::chrono::round<std::chrono::nanoseconds>(duration);
}

bool isLiteralIPv4(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

NATMappingSnapshot classify(const std::vector<MappedAddress>& answers, std::chrono::system_clock::time_point now) {
    if (answers.empty()) return {.natType = "offline", .publicIPv4 = std::nullopt, .updatedAt = now};
    const MappedAddress& first = answers.front();
    NATMappingSnapshot snapshot{.natType = "cone", .publicIPv4 = first.ip, .publicPort = first.port, .updatedAt = now};
    if (answers.size() >= 2 && answers[1] != first) {
        snapshot.natType = "symmetric";
        snapshot.portStride = std::abs(static_cast<int>(first.port) - static_cast<int>(answers[1].port));
    }
    return snapshot;
}

}  // namespace

void IPv4PunchUDPSocket::completeOnQueue(STUNCompletion completion, std::optional<MappedAddress> answer) {
    if (!completion) return;
    ioQueue_->async([completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

void IPv4PunchUDPSocket::querySingleSTUN(const std::string& ip, uint16_t port, std::chrono::duration<double> timeout,
                                         STUNCompletion completion) {
    STUNBinding::TransactionID id{};
    const Bytes random = PairingCrypto::randomNonce(static_cast<int>(id.size()));
    std::copy(random.begin(), random.end(), id.begin());
    const auto request = STUNBinding::request(id);
    {
        std::lock_guard guard(lock_);
        // Closed, or (never in practice) an ID already in flight.
        if (socket_->isClosed() || pendingSTUN_.contains(id)) {
            completeOnQueue(std::move(completion), std::nullopt);
            return;
        }
        pendingSTUN_.emplace(id, Pending{std::move(completion)});
    }
    // A failed send is not noticed: the time-out ends the wait.
    (void)sendRaw(request, ip, port);

    const STUNResendTuning tuning;
    const auto resendDelay = std::min<std::chrono::duration<double>>(timeout * tuning.fractionOfTimeout, tuning.latest);
    std::weak_ptr<IPv4PunchUDPSocket> weak = weak_from_this();
    if (resendDelay >= tuning.earliest) {
        ioQueue_->asyncAfter(asNanoseconds(resendDelay), [weak, id, request, ip, port] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->lock_);
                if (self->socket_->isClosed() || !self->pendingSTUN_.contains(id)) return;
            }
            (void)self->sendRaw(request, ip, port);
        });
    }
    ioQueue_->asyncAfter(asNanoseconds(timeout), [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        STUNCompletion expired;
        {
            std::lock_guard guard(self->lock_);
            auto found = self->pendingSTUN_.find(id);
            if (found == self->pendingSTUN_.end()) return;
            expired = std::move(found->second.completion);
            self->pendingSTUN_.erase(found);
        }
        if (expired) expired(std::nullopt);
    });
}

void IPv4PunchUDPSocket::handleSTUNResponse(ByteView response) {
    STUNCompletion waiter;
    {
        std::lock_guard guard(lock_);
        auto found = pendingSTUN_.find(STUNBinding::transactionID(response));
        if (found == pendingSTUN_.end()) return;  // foreign, late or duplicate
        waiter = std::move(found->second.completion);
        pendingSTUN_.erase(found);
    }
    // An answer without a usable address ends its transaction at once.
    if (waiter) waiter(STUNBinding::mappedAddress(response));
}

void IPv4PunchUDPSocket::probeSingleSTUN(const std::string& host, uint16_t port, std::chrono::duration<double> timeout,
                                         STUNCompletion completion) {
    if (isLiteralIPv4(host)) {
        querySingleSTUN(host, port, timeout, std::move(completion));
        return;
    }
    std::shared_ptr<BlockingQueue> resolver;
    {
        std::lock_guard guard(lock_);
        if (!resolverQueue_) {
            resolverQueue_ =
                runtime_.makeBlockingQueue(std::string(defaultQueueLabel) + ".resolve", QualityOfService::utility);
        }
        resolver = resolverQueue_;
    }
    resolver->async([weak = weak_from_this(), host, port, timeout, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const auto ip = resolveIPv4(host, self->runtime_.clock());
        if (!ip) {
            self->completeOnQueue(std::move(completion), std::nullopt);
            return;
        }
        self->querySingleSTUN(*ip, port, timeout, std::move(completion));
    });
}

void IPv4PunchUDPSocket::probeSTUN(const std::vector<STUNServer>& servers, std::chrono::duration<double> timeout,
                                   std::function<void(NATMappingSnapshot)> completion) {
    struct Probe {
        std::vector<MappedAddress> answers;  // in arrival order, at most two
        size_t remaining = 0;
        std::function<void(NATMappingSnapshot)> completion;
    };
    auto probe = std::make_shared<Probe>(Probe{{}, servers.size(), std::move(completion)});
    const Clock& clock = runtime_.clock();
    if (servers.empty()) {
        ioQueue_->async([probe, now = clock.now()] {
            if (probe->completion) probe->completion(classify({}, now));
        });
        return;
    }
    // Every answer arrives on the I/O queue, so the probe needs no lock.
    for (const auto& server : servers) {
        probeSingleSTUN(server.host, server.port, timeout, [probe, &clock](std::optional<MappedAddress> answer) {
            if (answer && probe->answers.size() < 2) probe->answers.push_back(std::move(*answer));
            if (--probe->remaining == 0 && probe->completion) probe->completion(classify(probe->answers, clock.now()));
        });
    }
}

}  // namespace orvane
