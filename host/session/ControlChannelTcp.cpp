// The TCP control connection: its state, the receive loop with its frame
// limits, and the replay check of sealed inbound frames.

#include <fmt/format.h>

#include "core/common/ByteOrder.h"
#include "core/common/Check.h"
#include "core/control/ControlFraming.h"
#include "host/session/ControlChannel.h"

namespace orvane {

void ControlChannel::handleConnectionState(const NetState& state) {
    // Cancelling is silent on our connections, so only ready and failed come.
    if (state.isFailed()) return closeWith(std::string(tcpFailedPrefix) + message(state.error));
    // What followed a hello that the server's gate checked comes first.
    if (!tcpReceiveBuffer_.empty() && !decodeBufferedFrames()) return;
    receiveNextControlChunk();
}

void ControlChannel::receiveNextControlChunk() {
    const auto* connection = tcp();
    if (!connection) return;
    connection->connection->receive(
        1, receiveChunkBytes,
        [weak = lifecycle_.weakSession(), this](Bytes content, bool isComplete, const std::optional<NetError>& error) {
            if (auto session = weak.lock()) handleControlReceive(std::move(content), isComplete, error);
        });
}

void ControlChannel::handleControlReceive(Bytes content, bool isComplete, const std::optional<NetError>& error) {
    ORVANE_DCHECK(queues_.queues().control->isCurrent());
    if (!content.empty()) {
        if (tcpReceiveBuffer_.empty()) {
            tcpReceiveBuffer_ = std::move(content);
        } else {
            tcpReceiveBuffer_.insert(tcpReceiveBuffer_.end(), content.begin(), content.end());
        }
        if (!decodeBufferedFrames()) return;
    }
    if (error) return closeWith(std::string(receiveErrorPrefix) + message(*error));
    if (isComplete) return closeWith(std::string(clientClosedReason));
    if (isClosed()) return;
    receiveNextControlChunk();
}

bool ControlChannel::decodeBufferedFrames() {
    // Frames are read from an offset and the buffer compacted once at the
    // end, so many tiny frames in one receive cost time linear in the bytes.
    size_t offset = 0;
    auto compact = [&] {
        tcpReceiveBuffer_.erase(tcpReceiveBuffer_.begin(), tcpReceiveBuffer_.begin() + static_cast<ptrdiff_t>(offset));
        offset = 0;
        if (tcpReceiveBuffer_.empty() && tcpReceiveBuffer_.capacity() > receiveBufferShrinkBytes) {
            Bytes().swap(tcpReceiveBuffer_);
        }
    };
    for (;;) {
        // Read before every frame: a hello that authenticates raises the
        // limit for the very next frame of the same receive.
        const auto reading = readFacts();
        const bool sealedRequired = withCounters([](const Counters& counters) { return counters.isSealedControlOn; });
        const ControlFraming::ReceiveOptions options{
            .maxFrameBytes = reading.isAuthenticated ? ControlFraming::authenticatedMaxFrameBytes
                                                     : ControlFraming::preAuthMaxFrameBytes,
            .crypto = reading.crypto ? &*reading.crypto : nullptr,
            .isHostToClient = false,
            .requireEncrypted = sealedRequired,
            .acceptSequence = [this](uint8_t epoch,
                                     uint32_t sequence) { return acceptInboundControlSequence(epoch, sequence); },
        };
        const size_t frameStart = offset;
        auto next = ControlFraming::decodeNextLenientInPlace(tcpReceiveBuffer_, offset, options);
        if (!next) {
            compact();
            closeWith(decodeFailureReason(next.error(), reading.isAuthenticated));
            return false;
        }
        if (!*next) {
            // The frames read without a message were skipped.
            if (!reading.isAuthenticated && offset > frameStart)
                lifecycle_.logRefusal(std::string(unreadableMessageReason));
            if (reading.isAuthenticated) reserveForNextFrame(offset);
            break;
        }
        // A large frame's buffer is let go before its message is handled, so
        // that the handler's own copies never meet it.
        if (offset - frameStart > receiveBufferShrinkBytes) {
            compact();
            if (tcpReceiveBuffer_.capacity() > receiveBufferShrinkBytes)
                Bytes(tcpReceiveBuffer_).swap(tcpReceiveBuffer_);
        }
        links_.dispatch(**next);
        if (isClosed()) {
            compact();
            return false;
        }
    }
    compact();
    return true;
}

void ControlChannel::reserveForNextFrame(size_t offset) {
    // Only an authenticated peer's length word is trusted this far: its frame
    // gets its whole buffer at once (untouched pages cost nothing until the
    // bytes come), so a large frame is never copied while the buffer grows.
    // The frame's last chunk may carry the start of the next one.
    if (tcpReceiveBuffer_.size() - offset < 4) return;
    const uint32_t length = loadBigEndianUInt32(tcpReceiveBuffer_.data() + offset) & ControlFraming::maxBodyLength;
    if (length > ControlFraming::authenticatedMaxFrameBytes) return;
    const size_t needed = offset + 4 + length + receiveChunkBytes;
    if (tcpReceiveBuffer_.capacity() < needed) tcpReceiveBuffer_.reserve(needed);
}

std::string ControlChannel::decodeFailureReason(const ControlFramingError& error, bool authenticated) {
    std::string reason = std::string(decodeErrorPrefix) + error.description();
    // A frame sealed under another epoch opened with our key, so it is no
    // replay: it belongs to another session of the same client.
    if (const auto epoch = std::exchange(refusedEpoch_, std::nullopt)) {
        reason = fmt::format("{}sealed control frame of epoch {} refused (this session's epoch is {})",
                             decodeErrorPrefix, *epoch, sessionEpoch);
    }
    // Before the hello verified, the peer is anybody: its refusals are
    // logged per address and held back in a flood.
    if (!authenticated) lifecycle_.logRefusal(reason);
    return reason;
}

bool ControlChannel::acceptInboundControlSequence(uint8_t epoch, uint32_t sequence) {
    if (epoch != sessionEpoch) {
        refusedEpoch_ = epoch;
        return false;
    }
    // accept() leaves the window unchanged when it refuses.
    return withCounters([&](Counters& counters) { return counters.inboundControlSequenceWindow.accept(sequence); });
}

}  // namespace orvane
