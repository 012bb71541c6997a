#include "host/server/ControlGate.h"

#include <fmt/format.h>

#include <utility>

#include "core/common/Check.h"
#include "core/common/Log.h"
#include "core/control/ControlFraming.h"
#include "core/control/NetworkPathKind.h"
#include "host/session/HelloCheck.h"

namespace orvane {

namespace {

const Logger gateLog{ControlGate::loggerTag};

}  // namespace

ControlGate::ControlGate(Dependencies dependencies, Params params)
    : dependencies_(std::move(dependencies)),
      params_(params),
      ledger_({.capacity = params.capacity, .perSourceLimit = params.perSourceLimit}) {}

void ControlGate::admit(std::shared_ptr<StreamConnection> connection) {
    ORVANE_DCHECK(dependencies_.queue->isCurrent());
    std::string source = classifyRemoteHost(connection->remoteEndpoint().address).ip;
    if (!ledger_.mayAdmit(source)) {
        connection->cancel();
        logRefusal(source, fmt::format("connection refused: {} connections from this address are waiting for their "
                                       "hello already",
                                       ledger_.perSourceLimit()));
        return;
    }
    const auto now = dependencies_.runtime.clock().monotonicNow();
    const std::string id = std::to_string(++nextID_);
    for (const auto& gone : ledger_.admit(id, source, now)) {
        if (gone == id) {
            connection->cancel();
            return refusedWhileFull();
        }
        ++evicted_;
        drop(gone);
    }
    waiting_.emplace(id, Waiting{.connection = connection, .source = std::move(source), .buffer = {}});
    deadlines_.emplace_back(now + params_.helloDeadline, id);
    armDeadline();
    connection->setStateHandler([weak = weak_from_this(), id](const NetState& state) {
        auto self = weak.lock();
        if (self && state.isFailed()) self->drop(id);
    });
    connection->start(dependencies_.queue);
    receiveNext(id, connection);
}

void ControlGate::receiveNext(const std::string& id, const std::shared_ptr<StreamConnection>& connection) {
    connection->receive(
        1, params_.receiveChunkBytes,
        [weak = weak_from_this(), id](Bytes content, bool isComplete, const std::optional<NetError>& error) {
            if (auto self = weak.lock()) self->received(id, std::move(content), isComplete, error);
        });
}

void ControlGate::received(const std::string& id, Bytes content, bool isComplete,
                           const std::optional<NetError>& error) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    Waiting& waiting = found->second;
    if (!content.empty()) {
        ledger_.heard(id, dependencies_.runtime.clock().monotonicNow());
        waiting.buffer.insert(waiting.buffer.end(), content.begin(), content.end());
        // Before the hello there is no key: sealed frames are refused, and a
        // length word beyond the pre-authentication limit is refused before
        // its body comes, so the buffer stays within that limit.
        const ControlFraming::ReceiveOptions options{.maxFrameBytes = ControlFraming::preAuthMaxFrameBytes};
        size_t offset = 0;
        for (;;) {
            const size_t frameStart = offset;
            auto next = ControlFraming::decodeNextLenientInPlace(waiting.buffer, offset, options);
            if (!next) {
                logRefusal(waiting.source, "Control decode error: " + next.error().description());
                return drop(id);
            }
            if (!*next) {
                // Frames read without a message (a hello without its fields)
                // were skipped: left unlogged, such a peer would only sit out
                // its deadline without a trace.
                if (offset > frameStart) {
                    logRefusal(waiting.source, ControlChannel::unreadableMessageReason);
                }
                break;
            }
            // Anything before the hello is read past, as a session ignores
            // what it receives before it is authenticated.
            if (const auto* hello = (*next)->get<ControlMessage::Hello>()) {
                Bytes following(waiting.buffer.begin() + static_cast<std::ptrdiff_t>(offset), waiting.buffer.end());
                return helloArrived(id, *hello, std::move(following));
            }
        }
        waiting.buffer.erase(waiting.buffer.begin(), waiting.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    if (error || isComplete) return drop(id);
    receiveNext(id, waiting.connection);
}

void ControlGate::helloArrived(const std::string& id, ControlMessage::Hello hello, Bytes following) {
    ledger_.keep(id);
    dependencies_.queue->async(
        [weak = weak_from_this(), id, hello = std::move(hello), following = std::move(following)]() mutable {
            if (auto self = weak.lock()) self->check(id, hello, std::move(following));
        });
}

void ControlGate::check(const std::string& id, const ControlMessage::Hello& hello, Bytes following) {
    auto waiting = take(id);
    if (!waiting) return;
    const auto rejection = HelloCheck::check(hello, {.pairingSecret = dependencies_.pairingSecret(),
                                                     .nowWallMs = dependencies_.runtime.clock().wallMs(),
                                                     .acceptNonce = dependencies_.acceptNonce});
    if (rejection) return refuse(std::move(*waiting), hello, *rejection);
    waiting->connection->handOver();
    dependencies_.onAdmitted(std::move(waiting->connection), std::move(waiting->source),
                             AdmittedHello{.hello = hello, .following = std::move(following)});
}

void ControlGate::refuse(Waiting waiting, const ControlMessage::Hello& hello, HelloRejection rejection) {
    logRefusal(waiting.source,
               "hello: " + HelloRejectionText::closeReason(rejection, hello.deviceName, hello.nonce.size()));
    if (auto frame = ControlFraming::encode(
            ControlMessage::AuthRejected{.reason = std::string(HelloRejectionText::clientReason(rejection))})) {
        waiting.connection->send(std::move(*frame), nullptr);
    }
    // The connection holds no place while its client reads the answer.
    dependencies_.queue->asyncAfter(params_.rejectionCloseDelay,
                                    [connection = std::move(waiting.connection)] { connection->cancel(); });
}

std::optional<ControlGate::Waiting> ControlGate::take(const std::string& id) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return std::nullopt;
    Waiting waiting = std::move(found->second);
    waiting_.erase(found);
    ledger_.remove(id);
    return waiting;
}

void ControlGate::drop(const std::string& id) {
    if (auto waiting = take(id)) waiting->connection->cancel();
}

void ControlGate::closeAll() {
    (void)ledger_.takeAll();
    for (auto& [id, waiting] : waiting_) waiting.connection->cancel();
    waiting_.clear();
    deadlines_.clear();
    if (deadlineTimer_) deadlineTimer_->cancel();
    deadlineArmed_ = false;
}

void ControlGate::refusedWhileFull() {
    ++refusedWhileFull_;
    ++refusedSinceLine_;
    const auto now = dependencies_.runtime.clock().monotonicNow();
    if (lastFullLine_ && now - *lastFullLine_ < params_.fullRefusalLogInterval) return;
    lastFullLine_ = now;
    gateLog.warning("connections refused with no place to free: {} (all {} places hold hellos being checked)",
                    std::exchange(refusedSinceLine_, 0), ledger_.capacity());
}

void ControlGate::armDeadline() {
    if (deadlineArmed_ || deadlines_.empty()) return;
    if (!deadlineTimer_) {
        deadlineTimer_ = dependencies_.runtime.makeTimer(dependencies_.queue);
        deadlineTimer_->setHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->deadlinePassed();
        });
    }
    const auto now = dependencies_.runtime.clock().monotonicNow();
    deadlineArmed_ = true;
    deadlineTimer_->schedule(std::max(deadlines_.front().first - now, std::chrono::nanoseconds(0)));
}

void ControlGate::deadlinePassed() {
    deadlineArmed_ = false;
    const auto now = dependencies_.runtime.clock().monotonicNow();
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
        const std::string id = std::move(deadlines_.front().second);
        deadlines_.pop_front();
        // A hello being checked is left to its check.
        if (waiting_.contains(id) && !ledger_.isKept(id)) drop(id);
    }
    armDeadline();
}

void ControlGate::logRefusal(const std::string& source, std::string_view reason) const {
    if (dependencies_.refusedPeerLog) dependencies_.refusedPeerLog->refused(source, reason);
}

ControlGate::DebugState ControlGate::debugState() const {
    DebugState state{.waitingSources = {}, .evicted = evicted_, .refusedWhileFull = refusedWhileFull_};
    for (const auto& id : ledger_.order()) {
        if (const auto found = waiting_.find(id); found != waiting_.end())
            state.waitingSources.push_back(found->second.source);
    }
    return state;
}

}  // namespace orvane
