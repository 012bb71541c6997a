#include "core/endpoints/MultiPathProber.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "core/common/Check.h"
#include "core/common/TextUtilities.h"

namespace orvane {

namespace {

bool isIPv4Literal(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

int kindPriority(NetworkPathKind kind) {
    switch (kind) {
        case NetworkPathKind::usbDirect: return 0;
        case NetworkPathKind::lan: return 1;
        case NetworkPathKind::ipv4Punch: return 2;
        case NetworkPathKind::ipv6Direct: return 3;
        case NetworkPathKind::tailscale: return 4;
        case NetworkPathKind::encryptedRelay: return 5;
        case NetworkPathKind::manual: return 6;
    }
    return 6;
}

}  // namespace

// One probe() call, on the prober's queue only.
class MultiPathProber::Run final : public PathProbeCall, public std::enable_shared_from_this<Run> {
  public:
    Run(std::shared_ptr<MultiPathProber> prober, std::vector<PathCandidate> candidates,
        std::chrono::nanoseconds timeout, Completion completion)
        : prober_(std::move(prober)),
          candidates_(std::move(candidates)),
          timeout_(timeout),
          completion_(std::move(completion)),
          probes_(candidates_.size()) {}

    void start() {
        keepAlive_ = shared_from_this();  // until the completion ran, whether or not the caller keeps the call
        for (size_t index = 0; index < candidates_.size(); ++index) startProbe(index);
    }

    void cancel() override {
        prober_->queue_->async([self = shared_from_this()] { self->finishAll(); });
    }

  private:
    struct Probe {
        std::shared_ptr<TcpConnectAttempt> attempt;
        std::shared_ptr<TimerSource> timeout;
        uint64_t startNs = 0;
        bool finished = false;
    };

    void startProbe(size_t index) {
        if (done_) return;
        std::string host = candidates_[index].host;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.empty()) return finishProbe(index, std::nullopt);
        Probe& probe = probes_[index];
        probe.startNs = prober_->runtime_.clock().monotonicNs();
        probe.timeout = prober_->runtime_.makeTimer(prober_->queue_);
        probe.timeout->setHandler([weak = weak_from_this(), index] {
            if (auto self = weak.lock()) self->finishProbe(index, std::nullopt);
        });
        probe.timeout->schedule(timeout_);
        probe.attempt = prober_->connector_->connect(std::move(host), candidates_[index].port, prober_->queue_,
                                                     [weak = weak_from_this(), index](TcpConnectOutcome outcome) {
                                                         if (auto self = weak.lock()) self->handle(index, outcome);
                                                     });
    }

    void handle(size_t index, TcpConnectOutcome outcome) {
        switch (outcome.kind) {
            case TcpConnectOutcome::Kind::ready: {
                const uint64_t elapsedNs = prober_->runtime_.clock().monotonicNs() - probes_[index].startNs;
                return finishProbe(index, static_cast<double>(elapsedNs) / 1e6);
            }
            case TcpConnectOutcome::Kind::failed:
                if (isFatalConnectError(outcome.errorNumber)) finishProbe(index, std::nullopt);
                return;  // otherwise the time-out decides
            case TcpConnectOutcome::Kind::cancelled: return finishProbe(index, std::nullopt);
        }
    }

    // `rttMs` nothing: unreachable.
    void finishProbe(size_t index, std::optional<double> rttMs) {
        Probe& probe = probes_[index];
        if (done_ || probe.finished) return;
        probe.finished = true;
        if (probe.timeout) probe.timeout->cancel();
        if (auto attempt = std::exchange(probe.attempt, nullptr)) attempt->cancel();
        ++collected_;
        if (rttMs) {
            reachable_.push_back({.candidate = candidates_[index], .rttMs = *rttMs, .reachable = true});
            if (!graceTimer_ && collected_ < candidates_.size()) startGrace();
        }
        if (collected_ == candidates_.size()) finishAll();
    }

    void startGrace() {
        graceTimer_ = prober_->runtime_.makeTimer(prober_->queue_);
        graceTimer_->setHandler([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->finishAll();
        });
        graceTimer_->schedule(prober_->tuning_.graceAfterFirstReachable);
    }

    void finishAll() {
        if (done_) return;
        done_ = true;
        if (graceTimer_) graceTimer_->cancel();
        for (auto& probe : probes_) {
            if (probe.timeout) probe.timeout->cancel();
            if (auto attempt = std::exchange(probe.attempt, nullptr)) attempt->cancel();
        }
        auto completion = std::move(completion_);
        auto keepAlive = std::move(keepAlive_);
        completion(ranked(std::move(reachable_), candidates_, prober_->tuning_));
    }

    const std::shared_ptr<MultiPathProber> prober_;
    const std::vector<PathCandidate> candidates_;
    const std::chrono::nanoseconds timeout_;
    Completion completion_;
    std::vector<Probe> probes_;
    std::vector<PathProbeResult> reachable_;
    std::shared_ptr<TimerSource> graceTimer_;
    std::shared_ptr<Run> keepAlive_;
    size_t collected_ = 0;
    bool done_ = false;
};

std::shared_ptr<MultiPathProber> MultiPathProber::make(Runtime& runtime, std::shared_ptr<TcpConnector> connector,
                                                       Tuning tuning) {
    return std::shared_ptr<MultiPathProber>(new MultiPathProber(runtime, std::move(connector), tuning));
}

MultiPathProber::MultiPathProber(Runtime& runtime, std::shared_ptr<TcpConnector> connector, Tuning tuning)
    : runtime_(runtime),
      connector_(std::move(connector)),
      tuning_(tuning),
      queue_(runtime.makeQueue("com.orvane.multipath.prober", QualityOfService::userInitiated)) {
    ORVANE_CHECK(connector_ != nullptr);
}

std::shared_ptr<PathProbeCall> MultiPathProber::probe(std::vector<PathCandidate> candidates,
                                                      std::chrono::duration<double> timeout, Completion completion) {
    const auto perProbe = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout),
                                   std::chrono::nanoseconds(tuning_.shortestTimeout));
    const bool empty = candidates.empty();
    auto run = std::make_shared<Run>(shared_from_this(), std::move(candidates), perProbe, std::move(completion));
    queue_->async([run, empty] {
        if (empty) return run->cancel();
        run->start();
    });
    return run;
}

bool MultiPathProber::isFatalConnectError(int errorNumber) {
    switch (errorNumber) {
        case EADDRNOTAVAIL:
        case ENETDOWN:
        case ENETUNREACH:
        case ECONNREFUSED:
        case EHOSTDOWN:
        case EHOSTUNREACH: return true;
        default: return false;
    }
}

std::vector<PathProbeResult> MultiPathProber::ranked(std::vector<PathProbeResult> reachable,
                                                     const std::vector<PathCandidate>& input, const Tuning& tuning) {
    std::optional<std::string> preferredIPv6;
    for (const auto& candidate : input) {
        if (candidate.kind == NetworkPathKind::ipv6Direct) {
            preferredIPv6 = asciiLowercased(candidate.host);
            break;
        }
    }
    const auto adjusted = [&](const PathProbeResult& result) {
        const auto& candidate = result.candidate;
        if (candidate.kind == NetworkPathKind::lan) {
            return result.rttMs - (isIPv4Literal(candidate.host) ? tuning.lanLiteralBonusMs : tuning.lanNameBonusMs);
        }
        if (candidate.kind == NetworkPathKind::ipv6Direct && asciiLowercased(candidate.host) != preferredIPv6) {
            return result.rttMs + tuning.secondaryIPv6PenaltyMs;
        }
        return result.rttMs;
    };
    std::ranges::stable_sort(reachable, [&](const PathProbeResult& a, const PathProbeResult& b) {
        const double adjustedA = adjusted(a);
        const double adjustedB = adjusted(b);
        if (adjustedA != adjustedB) return adjustedA < adjustedB;
        if (a.rttMs != b.rttMs) return a.rttMs < b.rttMs;
        return kindPriority(a.candidate.kind) < kindPriority(b.candidate.kind);
    });
    return reachable;
}

}  // namespace orvane
