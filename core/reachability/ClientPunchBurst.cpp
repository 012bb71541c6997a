#include "core/reachability/ClientPunchBurst.h"

#include <fmt/format.h>

#include "core/reachability/ClientPunchProbe.h"
#include "core/reachability/DescriptorLimitGuard.h"
#include "core/reachability/IPv4PunchUDPSocket.h"

namespace orvane {

struct ClientPunchBurst::State {
    Runtime& runtime;
    BurstParams params;
    std::unique_ptr<BurstSockets> sockets;
    Inputs inputs;
    std::shared_ptr<ThreadSignal> signal;
    std::atomic<bool> cancelled{false};

    bool shouldStop() const { return cancelled || inputs.hitBox->hasValue(); }
};

std::unique_ptr<ClientPunchBurst> ClientPunchBurst::start(Runtime& runtime, BurstParams params,
                                                          std::unique_ptr<BurstSockets> sockets, Inputs inputs) {
    auto state =
        std::shared_ptr<State>(new State{runtime, params, std::move(sockets), std::move(inputs), runtime.makeSignal()});
    auto burst = std::unique_ptr<ClientPunchBurst>(new ClientPunchBurst(state));
    burst->thread_ = runtime.startThread("com.orvane.punch.burst", [state] { run(*state); });
    return burst;
}

ClientPunchBurst::~ClientPunchBurst() {
    cancel();
    thread_->join();
}

const PunchTarget& ClientPunchBurst::target() const { return state_->inputs.target; }

void ClientPunchBurst::cancel() {
    state_->cancelled = true;
    state_->signal->notify();
    state_->sockets->wake();
}

void ClientPunchBurst::run(State& state) {
    // A wait cut short by the cancel goes on to the check, which ends the burst.
    if (state.signal->waitFor(state.params.startDelay) == WaitResult::stopped) return;
    if (state.shouldStop()) return;
    const DescriptorLimitGuard limit;
    if (!IPv4PunchUDPSocket::makeSockAddr(state.inputs.target.ip, state.inputs.target.port)) return;
    for (int number = 1; number <= state.params.rounds; ++number) {
        if (state.shouldStop() || !round(state, number)) return;
    }
}

bool ClientPunchBurst::round(State& state, int number) {
    Inputs& in = state.inputs;
    in.diagnostics.stage = fmt::format("3/4 5G 对称 NAT4 极速穿透中（第 {} 轮）…", number);
    if (in.onDiagnostics) in.onDiagnostics(in.diagnostics);

    BurstSockets& sockets = *state.sockets;
    if (sockets.open(state.params.socketsPerRound) == 0) return false;
    const auto sendAll = [&] {
        for (size_t i = 0; i < sockets.count(); ++i) sockets.send(i, in.probe, in.target);
    };
    sendAll();

    const Clock& clock = state.runtime.clock();
    const MonotonicTime roundStart = clock.monotonicNow();
    bool resent = false;
    std::optional<size_t> winner;
    BurstSockets::Datagram answer;
    while (!winner) {
        const auto elapsed = clock.monotonicNow() - roundStart;
        if (state.shouldStop() || elapsed >= state.params.roundLength) break;
        if (!resent && elapsed >= state.params.secondSendAfter) {
            resent = true;
            sendAll();
        }
        for (const size_t index : sockets.poll(state.params.pollTimeout)) {
            auto datagram = sockets.receive(index, state.params.receiveBytes);
            if (!datagram || datagram->bytes.size() < ClientPunchProbe::datagramSize) continue;
            if (!ClientPunchProbe::isHostAnswer(datagram->bytes, in.secretKeyBase64, in.nonce, clock)) continue;
            for (int i = 0; i < 3; ++i) sockets.send(index, in.probeAck, {datagram->ip, datagram->port});
            winner = index;
            answer = std::move(*datagram);
            break;
        }
    }
    if (!winner) {
        sockets.closeAll();
        return !state.cancelled && number < state.params.rounds;
    }
    auto socket = sockets.handOver(*winner);
    if (!socket) return false;
    if (!in.hitBox->set(PunchHit{socket, answer.ip, answer.port, false})) socket->close();
    return false;
}

}  // namespace orvane
