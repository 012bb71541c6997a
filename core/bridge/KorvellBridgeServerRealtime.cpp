// The realtime receive path: one datagram from a companion, from its header to
// the events it forwards and the ack it returns.
//
// The lock is held three times at most: to look the device up and pre-check
// the replay window, to mark the window and apply the packet, and to count a
// failure. Opening and decoding run without it, so two copies of one frame
// may both pass the pre-check; the marking lets only one through.

#include <array>
#include <span>
#include <variant>

#include "core/bridge/KorvellBridgeConstants.h"
#include "core/bridge/KorvellBridgeCrypto.h"
#include "core/bridge/KorvellBridgeServer.h"
#include "core/bridge/KorvellFrameHeader.h"

namespace orvane {

namespace {

// Room on the stack for an opened payload; a move is 11 bytes, an ack with
// long names a few hundred.
constexpr size_t smallPayloadBytes = 512;

}  // namespace

std::optional<Bytes> KorvellBridgeServer::processIncomingUDPDatagram(ByteView datagram,
                                                                     const DatagramArrival& arrival) {
    const auto header = KorvellFrameHeader::parse(datagram);
    if (!header) {
        countRejected();
        return std::nullopt;
    }
    std::optional<RealtimeLookup> found;
    {
        std::lock_guard guard(lock_);
        found = lookupRealtimeDeviceLocked(header->deviceIDHash, header->seq);
        if (!found) {
            ++state_.rejectedPackets;
            return std::nullopt;
        }
    }
    // Realtime payloads are a few bytes; only a rare long text needs the heap.
    const ByteView sealed = datagram.subspan(KorvellFrameHeader::size);
    std::array<uint8_t, smallPayloadBytes> small;
    Bytes large;
    std::span<uint8_t> plaintext(small);
    if (sealed.size() > small.size() + Aead::tagSize) {
        large.resize(sealed.size() - Aead::tagSize);
        plaintext = large;
    }
    const auto opened =
        KorvellBridgeCrypto::openUDPInto(sealed, found->key, {KorvellBridgeConstants::clientToServerSalt, header->seq},
                                         datagram.first(KorvellFrameHeader::size), plaintext);
    if (!opened) {
        countRejected();
        return std::nullopt;
    }
    const auto packet = KorvellRealtimePacket::decodePayload(plaintext.first(*opened));
    if (!packet) {
        countRejected();
        return std::nullopt;
    }

    Effects effects;
    std::optional<Bytes> reply;
    {
        std::lock_guard guard(lock_);
        // Unpaired (or paired again) meanwhile, or a copy that won the race.
        RuntimeDevice* device = deviceForGenerationLocked(header->deviceIDHash, found->generation);
        if (device == nullptr || !device->replayWindow.accept(header->seq)) {
            ++state_.rejectedPackets;
            return std::nullopt;
        }
        effects.callbacks = state_.callbacks;
        noteAcceptedFrameLocked(*device, arrival, effects);
        reply = actOnPacketLocked(*device, *packet, arrival, effects);
        noteHighestAcceptedLocked(*device, arrival.nowNs, false, effects);
    }
    deliver(effects);
    return reply;
}

std::optional<KorvellBridgeServer::RealtimeLookup> KorvellBridgeServer::lookupRealtimeDeviceLocked(
    uint64_t deviceIDHash, uint64_t seq) {
    const auto byHash = state_.deviceIDByHash.find(deviceIDHash);
    if (byHash == state_.deviceIDByHash.end()) return std::nullopt;
    const auto entry = state_.devicesByID.find(byHash->second);
    if (entry == state_.devicesByID.end()) return std::nullopt;
    const RuntimeDevice& device = entry->second;
    if (!device.replayWindow.canAccept(seq)) return std::nullopt;
    return RealtimeLookup{.key = device.udpKey, .generation = device.generation};
}

KorvellBridgeServer::RuntimeDevice* KorvellBridgeServer::deviceForGenerationLocked(uint64_t deviceIDHash,
                                                                                   uint64_t generation) {
    const auto byHash = state_.deviceIDByHash.find(deviceIDHash);
    if (byHash == state_.deviceIDByHash.end()) return nullptr;
    const auto entry = state_.devicesByID.find(byHash->second);
    if (entry == state_.devicesByID.end() || entry->second.generation != generation) return nullptr;
    return &entry->second;
}

void KorvellBridgeServer::noteAcceptedFrameLocked(RuntimeDevice& device, const DatagramArrival& arrival,
                                                  Effects& effects) {
    const WallTime now = wallTimeNow();
    // The record keeps seconds since 1970, as the stored device list does.
    device.record.lastSeen = std::chrono::duration<double>(now.time_since_epoch()).count();
    state_.lastConnectedWallTime = now;
    ++state_.acceptedPackets;
    if (state_.activeUDPDeviceID != device.record.deviceID) state_.activeUDPDeviceID = device.record.deviceID;
    if (arrival.flow) state_.activeUDPConnection = arrival.flow;
    if (state_.activeConnectedDeviceName != device.record.deviceName || state_.activeConnectedTrack != arrival.track) {
        state_.activeConnectedDeviceName = device.record.deviceName;
        state_.activeConnectedTrack = arrival.track;
        effects.publish = true;
    }
}

std::optional<Bytes> KorvellBridgeServer::actOnPacketLocked(RuntimeDevice& device, const KorvellRealtimePacket& packet,
                                                            const DatagramArrival& arrival, Effects& effects) {
    using Packet = KorvellRealtimePacket;
    // Every accepted frame, a heartbeat too, counts as input for the watchdog.
    effects.input = commands_.applyPacket(packet, arrival.nowNs);
    const auto* heartbeat = std::get_if<Packet::Heartbeat>(&packet.value);
    if (heartbeat == nullptr) return std::nullopt;
    const KorvellBridgeRemoteContext& context = state_.remoteContext;
    const Packet ack{
        Packet::Ack{.seq = heartbeat->seq,
                    .echoClientTimeMs = heartbeat->clientTimeMs,
                    .frontAppName = context.frontAppName.empty() ? context.bridgeDisplayName() : context.frontAppName,
                    .frontBundleID = std::string(ackBundleID),
                    .trusted = true,
                    .transportWireCode = arrival.isAWDL ? peerToPeerTransportCode : networkTransportCode,
                    .frontWindowTitle = context.frontWindowTitle}};
    return sealForDeviceLocked(device, ack);
}

std::optional<Bytes> KorvellBridgeServer::sealForDeviceLocked(RuntimeDevice& device,
                                                              const KorvellRealtimePacket& packet) {
    if (!device.sendCounter) {
        auto counter = acceptedSeqWriter_->records().counter(device.udpKey);
        if (!counter) return std::nullopt;
        device.sendCounter.emplace(std::move(*counter));
    }
    // A number whose sealing then fails is skipped, never used again.
    const auto seq = device.sendCounter->next();
    if (!seq) return std::nullopt;
    auto frame = packet.sealFrame(device.deviceIDHash, *seq, device.udpKey, KorvellBridgeConstants::serverToClientSalt);
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

}  // namespace orvane
