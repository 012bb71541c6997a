#include "host/server/PunchSessionTable.h"

#include <algorithm>

#include "core/common/Base64.h"
#include "core/common/ByteOrder.h"
#include "core/wire/PacketHeader.h"

namespace orvane {

std::string SingleUDPPeerBox::peerKey(const std::string& ip, uint16_t port, bool viaRelay,
                                      const std::optional<Bytes>& relayToken) {
    if (viaRelay && relayToken) return "relay:" + base64Encode(*relayToken);
    return ip + ":" + std::to_string(port);
}

bool PunchSessionTable::opensNewPeer(ByteView datagram) {
    constexpr uint8_t reliableDataChunk = 1;
    const auto header = PacketHeader::deserialize(datagram);
    if (!header || header->channel != PacketChannel::control) return false;
    if (header->flags.contains(PacketFlags::encrypted)) return false;
    const size_t payloadLength = header->payloadLength;
    if (payloadLength != datagram.size() - PacketHeader::byteSize) return false;
    if (payloadLength < minFirstPayloadBytes || payloadLength > maxFirstPayloadBytes) return false;
    if (datagram[PacketHeader::byteSize] != reliableDataChunk) return false;
    const auto chunkIndex = readBigEndianUInt16(datagram, 21);
    const auto chunkCount = readBigEndianUInt16(datagram, 23);
    return chunkIndex && chunkCount && *chunkIndex < *chunkCount && *chunkCount <= maxFirstChunkCount;
}

std::shared_ptr<HostSessionInterface> PunchSessionTable::sessionFor(const std::string& peerKey) const {
    auto found = sessions_.find(peerKey);
    return found == sessions_.end() ? nullptr : found->second;
}

std::shared_ptr<SingleUDPPeerBox> PunchSessionTable::boxFor(const std::string& sessionID) const {
    auto found = boxes_.find(sessionID);
    return found == boxes_.end() ? nullptr : found->second;
}

void PunchSessionTable::eraseFromOrder(const std::string& peerKey) { std::erase(order_, peerKey); }

std::vector<std::shared_ptr<HostSessionInterface>> PunchSessionTable::admit(
    const std::string& peerKey, std::shared_ptr<HostSessionInterface> session, std::shared_ptr<SingleUDPPeerBox> box,
    const HostSessionInterface* active) {
    boxes_[session->sessionID()] = std::move(box);
    sessions_[peerKey] = std::move(session);
    eraseFromOrder(peerKey);
    order_.push_back(peerKey);
    std::vector<std::shared_ptr<HostSessionInterface>> evicted;
    while (order_.size() > limit) {
        auto victim = std::find_if(order_.begin(), order_.end(), [&](const std::string& key) {
            auto found = sessions_.find(key);
            return found == sessions_.end() || found->second.get() != active;
        });
        if (victim == order_.end()) break;
        const std::string key = *victim;
        order_.erase(victim);
        auto found = sessions_.find(key);
        if (found == sessions_.end()) continue;
        auto session = std::move(found->second);
        sessions_.erase(found);
        boxes_.erase(session->sessionID());
        evicted.push_back(std::move(session));
    }
    return evicted;
}

void PunchSessionTable::roam(const std::string& oldKey, const std::string& newKey,
                             std::shared_ptr<HostSessionInterface> session) {
    if (oldKey != newKey) {
        if (auto found = sessions_.find(oldKey); found != sessions_.end() && found->second == session) {
            sessions_.erase(found);
        }
    }
    sessions_[newKey] = std::move(session);
    eraseFromOrder(oldKey);
    eraseFromOrder(newKey);
    order_.push_back(newKey);
}

void PunchSessionTable::remove(const HostSessionInterface& session, const std::string& currentKey,
                               const std::string& admissionKey) {
    for (const std::string* key : {&currentKey, &admissionKey}) {
        auto found = sessions_.find(*key);
        if (found == sessions_.end() || found->second.get() != &session) continue;
        sessions_.erase(found);
        eraseFromOrder(*key);
    }
    boxes_.erase(session.sessionID());
}

std::vector<std::shared_ptr<HostSessionInterface>> PunchSessionTable::takeAll() {
    std::vector<std::shared_ptr<HostSessionInterface>> all;
    for (auto& [key, session] : sessions_) {
        if (std::find(all.begin(), all.end(), session) == all.end()) all.push_back(std::move(session));
    }
    sessions_.clear();
    boxes_.clear();
    order_.clear();
    return all;
}

}  // namespace orvane
