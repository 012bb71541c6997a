#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/ByteOrder.h"
#include "core/transport/RUDPFramer.h"
#include "core/transport/RUDPSession.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/RUDPSessionScript.h"
#include "platform/runtime/VirtualRuntime.h"

// Two reliable-message sessions over a lossy, duplicating, reordering link on
// virtual time, with hostile payloads injected into one of them, which may
// also stop and start again (see RUDPSessionScript.h for the script). What
// must hold:
//  - without injections, each side delivers exactly the messages the other
//    sent, once each, in order, intact, and gives nothing up (unless A's
//    messages alone could fill B's receive budget);
//  - A, which only ever hears B, delivers B's messages in order, each at most
//    once, and all of them unless an injection could have acknowledged one of
//    B's messages falsely (one with B's protection) or B stopped;
//  - B never delivers under a protection nobody injected with anything but
//    A's messages of that protection, each at most once while its memory of
//    completed messages is not flooded or forgotten by a stop;
//  - a session's retransmit timeout stays within 45 to 160 ms, and what it
//    holds for its peer within its receive budget and its partial-message
//    and waiting-message tables (A's of the default sizes, B's small ones
//    chosen by the settings).
namespace {

using namespace std::chrono_literals;
using namespace orvane;
using orvane::fuzzing::FuzzInput;
namespace script = orvane::fuzzing::rudp_script;

struct Message {
    Bytes bytes;
    bool sealed = false;
};

// A message a side heard, named by the first of its peer's sent messages
// equal to it (bytes and protection), or -1 for one the peer never sent:
// equal messages are one and the same to every check, so the index stands
// for the bytes without a copy of each.
struct Heard {
    int sentIndex = -1;
    bool sealed = false;
    friend bool operator==(const Heard&, const Heard&) = default;
};

int firstEqual(const std::vector<Message>& sent, ByteView bytes, bool sealed) {
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].sealed == sealed && std::ranges::equal(sent[i].bytes, bytes)) return static_cast<int>(i);
    }
    return -1;
}

// What a peer that heard exactly `sent` would have heard.
std::vector<Heard> asHeard(const std::vector<Message>& sent) {
    std::vector<Heard> heard;
    for (const Message& message : sent)
        heard.push_back({firstEqual(sent, message.bytes, message.sealed), message.sealed});
    return heard;
}

// The datagrams in flight on both directions of the link, each due at its
// arrival time. One task of the runtime's wakes the link at each distinct
// arrival time and delivers what is due: hundreds of datagrams pass in one
// input, many at the same moment, and a task and a deadline of the runtime's
// for each cost more than the sessions' own work.
class InFlight {
  public:
    explicit InFlight(VirtualRuntime& runtime)
        : runtime_(runtime),
          queue_(runtime.makeQueue("fuzz.link")),
          slots_(storage().slots),
          freeSlots_(storage().freeSlots),
          due_(storage().due),
          wakeUps_(storage().wakeUps) {
        freeSlots_.clear();
        due_.clear();
        wakeUps_.clear();
    }

    void add(std::chrono::milliseconds delay, RUDPSession& to, ByteView payload, bool sealed) {
        const uint64_t atNs =
            runtime_.clock().monotonicNs() + static_cast<uint64_t>(std::chrono::nanoseconds(delay).count());
        uint32_t slot = 0;
        if (freeSlots_.empty()) {
            slot = usedSlots_++;
            if (slot == slots_.size()) slots_.emplace_back();
        } else {
            slot = freeSlots_.back();
            freeSlots_.pop_back();
        }
        // A slot's buffer is reused by later datagrams, and by later inputs:
        // once warm, a datagram costs no allocation of the harness's.
        slots_[slot].bytes.assign(payload.begin(), payload.end());
        slots_[slot].to = &to;
        slots_[slot].sealed = sealed;
        due_.push_back({.atNs = atNs, .order = nextOrder_++, .slot = slot});
        std::push_heap(due_.begin(), due_.end(), Due::later);
        if (std::ranges::find(wakeUps_, atNs) == wakeUps_.end()) {
            wakeUps_.push_back(atNs);
            queue_->asyncAfter(delay, [this] { deliverDue(); });
        }
    }

  private:
    // Delivers every datagram due now, in the order sent, including those
    // sent meanwhile with no delay.
    void deliverDue() {
        const uint64_t nowNs = runtime_.clock().monotonicNs();
        std::erase_if(wakeUps_, [nowNs](uint64_t atNs) { return atNs <= nowNs; });
        while (!due_.empty() && due_.front().atNs <= nowNs) {
            std::pop_heap(due_.begin(), due_.end(), Due::later);
            const uint32_t slot = due_.back().slot;
            due_.pop_back();
            // Out of the slot while the session reads it: what the session
            // sends meanwhile may add slots.
            Bytes datagram = std::move(slots_[slot].bytes);
            slots_[slot].to->ingest(datagram, slots_[slot].sealed);
            slots_[slot].bytes = std::move(datagram);
            freeSlots_.push_back(slot);
        }
    }

    struct Slot {
        Bytes bytes;
        RUDPSession* to = nullptr;
        bool sealed = false;
    };
    struct Due {
        uint64_t atNs = 0;
        uint64_t order = 0;
        uint32_t slot = 0;
        static bool later(const Due& a, const Due& b) { return a.atNs != b.atNs ? a.atNs > b.atNs : a.order > b.order; }
    };

    // The link's books outlive the input: inputs run one after another, and
    // each would otherwise allocate them, and a buffer per slot, anew.
    struct Storage {
        std::vector<Slot> slots;  // the first usedSlots_ are this input's
        std::vector<uint32_t> freeSlots;
        std::vector<Due> due;           // a heap, the earliest first
        std::vector<uint64_t> wakeUps;  // arrival times a task is posted for
    };
    static Storage& storage() {
        static Storage shared;
        return shared;
    }

    VirtualRuntime& runtime_;
    std::shared_ptr<SerialQueue> queue_;
    std::vector<Slot>& slots_;
    std::vector<uint32_t>& freeSlots_;
    std::vector<Due>& due_;
    std::vector<uint64_t>& wakeUps_;
    uint32_t usedSlots_ = 0;
    uint64_t nextOrder_ = 0;
};

// One direction of the link: each datagram takes one decision and arrives
// (or not) after its delay.
class Channel {
  public:
    Channel(InFlight& inFlight, FuzzInput& decisions, RUDPSession& to)
        : inFlight_(inFlight), decisions_(decisions), to_(to) {}

    void carry(ByteView payload, bool sealed) {
        ++carried_;
        const uint8_t decision = decisions_.empty() ? script::arrive(1) : decisions_.byte();
        const uint8_t action = decision & 7;
        const int d = decision >> 3;
        if (action >= 5 && mayDrop(payload)) return;
        if (action >= 5) {
            arriveAfter(1ms, payload, sealed);
        } else if (action == 3) {
            arriveAfter(std::chrono::milliseconds(4 * d), payload, sealed);
        } else if (action == 4) {
            arriveAfter(std::chrono::milliseconds(d), payload, sealed);
            arriveAfter(std::chrono::milliseconds(4 * d + 1), payload, sealed);
        } else {
            arriveAfter(std::chrono::milliseconds(d), payload, sealed);
        }
    }

    // Datagrams handed to the link so far.
    size_t carried() const { return carried_; }

  private:
    // Kind, message ID and chunk index: what a resend of the same datagram repeats.
    bool mayDrop(ByteView payload) {
        uint64_t key = 0;
        for (size_t i = 0; i < 7 && i < payload.size(); ++i) key = (key << 8) | payload[i];
        return ++drops_[key] <= script::maxDropsPerChunk;
    }

    void arriveAfter(std::chrono::milliseconds delay, ByteView payload, bool sealed) {
        inFlight_.add(delay, to_, payload, sealed);
    }

    InFlight& inFlight_;
    FuzzInput& decisions_;
    RUDPSession& to_;
    size_t carried_ = 0;
    std::map<uint64_t, int> drops_;
};

struct Side {
    Side(VirtualRuntime& runtime, const RUDPSessionParams& params)
        : session(RUDPSession::create(runtime, params)), params(params) {}

    // Bounds that hold after every step, whatever the peer sent.
    void checkBounds() const {
        const auto state = session->debugState();
        if (state.heldBytes > params.receiveBudgetBytes || state.partialMessages > params.maxPartialMessages ||
            state.waitingMessages > params.maxWaitingMessages) {
            __builtin_trap();
        }
    }

    std::shared_ptr<RUDPSession> session;
    std::vector<Message> sent;
    std::vector<Heard> received;  // of peer->sent
    const Side* peer = nullptr;
    std::vector<uint32_t> failed;
    uint32_t nextID = 1;
    RUDPSessionParams params;
    size_t sentChunks = 0;
    size_t sentCharge = 0;  // the most the budget could ever be charged for what this side sent
    bool sentPlain = false;
    bool sentSealed = false;
};

// Whether `part` appears in `whole` in the same order (each element once).
bool isOrderedSubsequence(const std::vector<Heard>& part, const std::vector<Heard>& whole) {
    size_t at = 0;
    for (const Heard& message : part) {
        while (at < whole.size() && !(whole[at] == message)) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

// Whether every message of `part` with this protection is one of `whole`'s,
// no more often than `whole` holds it.
bool isSubMultiset(const std::vector<Heard>& part, const std::vector<Heard>& whole, bool sealed) {
    std::vector<int> available(whole.size());
    for (const Heard& message : whole) available[message.sentIndex] += message.sealed == sealed;
    for (const Heard& message : part) {
        if (message.sealed != sealed) continue;
        if (message.sentIndex < 0 || --available[message.sentIndex] < 0) return false;
    }
    return true;
}

// B's settings: the budget and small tables, chosen by the settings byte.
RUDPSessionParams paramsOfB(uint8_t settings) {
    return {.receiveBudgetBytes = script::receiveBudgets[settings & 3],
            .maxPartialMessages = script::tableLimits[(settings >> 2) & 3],
            .maxRememberedCompletions = script::tableLimits[(settings >> 4) & 3],
            .maxWaitingMessages = script::tableLimits[(settings >> 6) & 3]};
}

class Link {
  public:
    Link(uint8_t settings, FuzzInput& decisions)
        : a_(runtime_, {}),
          b_(runtime_, paramsOfB(settings)),
          inFlight_(runtime_),
          toB_(inFlight_, decisions, *b_.session),
          toA_(inFlight_, decisions, *a_.session) {
        a_.peer = &b_;
        b_.peer = &a_;
        wire(a_, toB_);
        wire(b_, toA_);
        a_.session->start();
        b_.session->start();
    }

    ~Link() {
        a_.session->stop();
        b_.session->stop();
    }

    // Long waits (the 12 s give-up, gap skips, partial expiry) come from the
    // script's own advances. Here time runs until every message that must
    // arrive has, then a second more for late duplicates, cut short once the
    // link has been quiet for 180 ms (nothing sent either way): a session
    // with anything left to send resends it within its longest retransmit
    // timeout (160 ms) and a 15 ms tick, so a quiet link stays quiet. At most
    // 15 s, which is past every resend and give-up of a message still missing.
    void run(FuzzInput& ops) {
        for (size_t count = 0; count < script::maxOpsPerInput && !ops.empty(); ++count) {
            step(ops);
            a_.checkBounds();
            b_.checkBounds();
        }
        std::chrono::milliseconds waited{0};
        std::optional<std::chrono::milliseconds> settledAt;
        std::chrono::milliseconds quiet{0};
        while (waited < 15s && (!settledAt || (waited < *settledAt + 1s && quiet < 180ms))) {
            const size_t carried = toA_.carried() + toB_.carried();
            runtime_.advance(20ms);
            waited += 20ms;
            quiet = toA_.carried() + toB_.carried() == carried ? quiet + 20ms : 0ms;
            if (!settledAt && settled()) settledAt = waited;
        }
        a_.checkBounds();
        b_.checkBounds();
    }

    void check() const {
        const auto sentByA = asHeard(a_.sent);
        const auto sentByB = asHeard(b_.sent);
        if (!isOrderedSubsequence(a_.received, sentByB)) __builtin_trap();
        if (!bDisturbed() && (a_.received != sentByB || !b_.failed.empty())) __builtin_trap();
        if (!injected() && !aPressesBudget()) {
            if (b_.received != sentByA || !a_.failed.empty()) __builtin_trap();
            return;
        }
        // Past B's remembered completions the oldest are forgotten and a late
        // resend may then complete again: that is the memory's documented
        // bound. A stop forgets them all.
        if (everStopped_ || injectedChunks_ + a_.sent.size() > b_.params.maxRememberedCompletions) return;
        if (!injectedPlain_ && !isSubMultiset(b_.received, sentByA, false)) __builtin_trap();
        if (!injectedSealed_ && !isSubMultiset(b_.received, sentByA, true)) __builtin_trap();
    }

  private:
    // Whether B heard anything but A, or forgot what it heard.
    bool injected() const { return injectedPlain_ || injectedSealed_ || everStopped_; }
    // Whether an injection could have acknowledged one of B's messages
    // falsely, or B dropped its own.
    bool bDisturbed() const {
        return (injectedPlain_ && b_.sentPlain) || (injectedSealed_ && b_.sentSealed) || everStopped_;
    }
    // Whether A's messages alone could fill B's receive budget, which then
    // releases, evicts or drops (order and completeness go, integrity stays).
    bool aPressesBudget() const { return a_.sentCharge > b_.params.receiveBudgetBytes; }
    bool settled() const {
        const bool aDone = bDisturbed() || a_.received.size() >= b_.sent.size();
        const bool bDone = injected() || aPressesBudget() || b_.received.size() >= a_.sent.size();
        return aDone && bDone;
    }

    static void wire(Side& side, Channel& out) {
        side.session->onSendRUDPPayload = [&out](ByteView payload, bool sealed) { out.carry(payload, sealed); };
        side.session->onCompleteMessageWithProtection = [&side](ByteView message, bool sealed) {
            side.received.push_back({firstEqual(side.peer->sent, message, sealed), sealed});
        };
        side.session->onDeliveryFailed = [&side](uint32_t msgID, RUDPDeliveryFailure) { side.failed.push_back(msgID); };
    }

    void step(FuzzInput& ops) {
        switch (static_cast<script::Op>(ops.byte() % script::opByte(script::Op::count))) {
            case script::Op::sendFromA: send(a_, 'A', ops); break;
            case script::Op::sendFromB: send(b_, 'B', ops); break;
            case script::Op::advance: {
                const uint32_t ms = ops.byte();
                if (spentMs_ + ms > script::maxOpsTimeMs) break;
                spentMs_ += ms;
                runtime_.advance(std::chrono::milliseconds(ms));
                break;
            }
            case script::Op::reportRtt: {
                RUDPSession& session = *(ops.flag() ? b_ : a_).session;
                session.updateRTT(ops.byte());
                const double timeoutMs = session.currentRetransmitTimeoutMs();
                if (timeoutMs < 45 || timeoutMs > 160) __builtin_trap();
                break;
            }
            case script::Op::injectRaw: {
                const bool sealed = ops.flag();
                const ByteView payload = ops.bytes(ops.byte());
                injectedChunks_ += !payload.empty() && payload[0] == RUDPFramer::subTypeData;
                inject(payload, sealed);
                break;
            }
            case script::Op::injectChunk: injectChunk(ops); break;
            case script::Op::injectAck: injectAck(ops); break;
            case script::Op::injectFlood: injectFlood(ops); break;
            case script::Op::toggleB:
                if (bStopped_) {
                    b_.session->start();
                } else {
                    b_.session->stop();
                    everStopped_ = true;
                }
                bStopped_ = !bStopped_;
                break;
            case script::Op::count: break;
        }
    }

    void send(Side& side, char name, FuzzInput& ops) {
        const uint8_t flags = ops.byte();
        const bool sealed = flags & script::sealedFlag;
        const bool large = (flags & script::largeFlags) == script::largeFlags;
        const size_t size = ops.u16() % ((large ? script::maxMessageBytes : script::maxSmallBytes) + 1);
        const size_t chunks = std::max<size_t>(1, (size + RUDPFramer::maxChunkBytes - 1) / RUDPFramer::maxChunkBytes);
        if (side.sent.size() >= script::maxMessagesPerSide || side.sentChunks + chunks > script::maxChunksPerSide) {
            return;
        }
        Message message{.bytes = script::messageBytes(name, side.sent.size(), size), .sealed = sealed};
        auto id = side.session->enqueueMessage(message.bytes, sealed);
        const bool stopped = &side == &b_ && bStopped_;
        if (stopped) {
            if (id || id.error() != RUDPDeliveryFailure::sessionStopped) __builtin_trap();
            return;
        }
        if (!id) __builtin_trap();  // never too large
        side.sentChunks += chunks;
        side.sentCharge += size + chunks * script::chunkChargeBytes;
        side.sent.push_back(std::move(message));
        side.nextID = *id + 1;
        (sealed ? side.sentSealed : side.sentPlain) = true;
    }

    // An ID near where the honest sender's numbering is, unless raw.
    static uint32_t hostileID(FuzzInput& ops, bool raw, uint32_t next) {
        const uint32_t value = ops.u32();
        return raw ? value : next + static_cast<uint32_t>(static_cast<int8_t>(value & 0xFF));
    }

    void injectChunk(FuzzInput& ops) {
        const uint8_t flags = ops.byte();
        const uint32_t msgID = hostileID(ops, flags & 2, a_.nextID);
        const uint16_t index = ops.u16();
        const uint16_t count = ops.u16();
        const Bytes bytes(ops.u16() % (RUDPFramer::maxChunkBytes + 1), ops.byte());
        ++injectedChunks_;
        inject(RUDPFramer::buildDataChunk(msgID, index, count, bytes), flags & 1);
    }

    void injectAck(FuzzInput& ops) {
        const uint8_t flags = ops.byte();
        const uint32_t msgID = hostileID(ops, flags & 2, b_.nextID);
        const uint16_t index = ops.u16();
        inject(RUDPFramer::buildAck(msgID, index, ops.u32()), flags & 1);
    }

    void injectFlood(FuzzInput& ops) {
        const uint8_t flags = ops.byte();
        const uint32_t first = ops.u32();
        const size_t count = std::min<size_t>(ops.byte(), script::maxFloodChunksPerInput - floodedChunks_);
        const uint16_t chunks = (flags & 2) ? 1 : 2;
        const uint8_t body[] = {0x5A};
        // One datagram, renumbered for each message.
        Bytes datagram = RUDPFramer::buildDataChunk(first, 0, chunks, body);
        for (uint32_t i = 0; i < count; ++i) {
            storeBigEndian(datagram.data() + 1, first + i);
            inject(datagram, flags & 1);
        }
        floodedChunks_ += count;
        injectedChunks_ += count;
    }

    void inject(ByteView payload, bool sealed) {
        (sealed ? injectedSealed_ : injectedPlain_) = true;
        b_.session->ingest(payload, sealed);
    }

    VirtualRuntime runtime_;
    Side a_;
    Side b_;
    InFlight inFlight_;
    Channel toB_;
    Channel toA_;
    uint32_t spentMs_ = 0;
    bool bStopped_ = false;
    bool everStopped_ = false;
    bool injectedPlain_ = false;
    bool injectedSealed_ = false;
    size_t injectedChunks_ = 0;
    size_t floodedChunks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(orvane::ByteView(data, size));
    const uint8_t settings = input.byte();
    FuzzInput ops = input.split(input.u16());
    FuzzInput decisions(input.rest());
    {
        Link link(settings, decisions);
        link.run(ops);
        link.check();
    }
    return 0;
}
