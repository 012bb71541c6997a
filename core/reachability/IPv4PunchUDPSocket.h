#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/reachability/IPv4HostResolver.h"
#include "core/reachability/NATMappingSnapshot.h"
#include "core/reachability/PunchPacketWire.h"
#include "core/reachability/STUNBinding.h"
#include "platform/net/InterfaceList.h"
#include "platform/net/NetIo.h"
#include "platform/net/PunchUdpSocket.h"
#include "platform/net/SocketError.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/Runtime.h"

namespace orvane {

// One STUN server as configured ("stun.example.net", 3478).
struct STUNServer {
    std::string host{};
    uint16_t port = 0;
    friend bool operator==(const STUNServer&, const STUNServer&) = default;
};

// The one IPv4 UDP socket on the public punch port: STUN queries, punch
// probes, relay frames and, once a path is open, a client's single-UDP media
// and control traffic all go through it. It tells three kinds of arriving
// datagram apart and leaves the rest to its owner:
//   - a STUN Binding Success Response completes the query it answers;
//   - a relay frame (RelayFrame, at least 36 bytes) is unwrapped and handed on
//     with fromRelay true and its token, the source being the relay server;
//   - a datagram of at least 16 bytes starting with the media magic "OV" is
//     handed on whole, fromRelay false;
// anything else is dropped.
//
// The descriptor itself is a PunchUdpSocket: bind and adopt may run again on
// an open socket, the last one to start wins, and the port is shared with
// SO_REUSEPORT so that a rebind of the same port succeeds while the old
// descriptor closes.
//
// Threads: every datagram callback, STUN completion, resend and time-out
// runs on the socket's I/O queue, one datagram at a time. Sends may come
// from any thread and never wait for the receive side. Callbacks must not
// block the queue for long.
class IPv4PunchUDPSocket final : public std::enable_shared_from_this<IPv4PunchUDPSocket> {
  public:
    static constexpr std::array<uint8_t, 4> relayMagic = RelayFrame::magic;
    static constexpr std::string_view defaultQueueLabel = "com.orvane.ipv4punch.udp";
    static constexpr std::string_view errorDomain = "OrvanePunch";
    static constexpr size_t receiveBufferSize = 65'536;

    // (datagram, source IPv4 dotted, source port, fromRelay). The datagram
    // is the receiver's own copy.
    using DatagramHandler = std::function<void(Bytes, const std::string&, uint16_t, bool)>;
    // The same with the relay frame's 16-byte token, nothing for a direct datagram.
    using RelayTokenHandler = std::function<void(Bytes, const std::string&, uint16_t, bool, std::optional<Bytes>)>;
    // Runs once on the I/O queue with the mapped address, or nothing.
    using STUNCompletion = std::function<void(std::optional<MappedAddress>)>;

    struct BindOptions {
        uint16_t port = 0;  // 0 picks a free one
        int sendBufferSize = 0;
        int receiveBufferSize = 0;
        // 0 keeps the default; 3 (interactive video) marks datagrams AF41.
        int serviceClass = 0;
        // Pins the socket to this interface when it exists; else unpinned.
        std::optional<std::string> boundInterfaceName{};
    };

    // Without a queue the socket makes its own, "com.orvane.ipv4punch.udp".
    // The NetIo and the runtime must outlive the socket.
    static std::shared_ptr<IPv4PunchUDPSocket> make(NetIo& io, Runtime& runtime,
                                                    std::shared_ptr<SerialQueue> ioQueue = nullptr);
    ~IPv4PunchUDPSocket();

    IPv4PunchUDPSocket(const IPv4PunchUDPSocket&) = delete;
    IPv4PunchUDPSocket& operator=(const IPv4PunchUDPSocket&) = delete;

    const std::shared_ptr<SerialQueue>& ioQueue() const { return ioQueue_; }
    uint16_t boundPort() const;
    UdpBufferSizes actualBufferSizes() const;

    // Takes effect for the next datagram. The token handler, when set, takes
    // precedence over the plain one.
    void setOnOrvaneDatagram(DatagramHandler handler);
    void setOnOrvaneDatagramWithRelayToken(RelayTokenHandler handler);

    // Opens a socket on 0.0.0.0 and starts receiving. A refused bind leaves
    // the object as it was and no descriptor open.
    std::expected<void, SocketError> bind(const BindOptions& options);
    // Takes over a descriptor the caller created and bound; closed by this
    // object from now on, also when adopting fails.
    std::expected<void, SocketError> adopt(int existingFD, const BindOptions& options);

    // True only when the whole datagram went to the kernel. Never blocks; a
    // full send buffer is a false.
    bool sendRaw(ByteView data, const sockaddr_in& to);
    // False for port 0 or text that is not a dotted IPv4 literal (no lookup).
    bool sendRaw(ByteView data, const std::string& toIP, uint16_t port);
    // A relay frame (magic, token, payload); false unless the token is 16 bytes.
    bool sendViaRelay(ByteView payload, const sockaddr_in& relay, ByteView sessionToken16);
    bool sendViaRelay(ByteView payload, const std::string& relayIP, uint16_t relayPort, ByteView sessionToken16);

    // Idempotent: sends fail from now on, pending STUN queries complete with
    // nothing, the descriptor closes after the drain running now.
    void close();

    // --- STUN (RFC 5389 Binding, IPv4). Completions run once on the I/O queue.

    // One transaction with a server given as a dotted IPv4 address: the
    // request, one resend after min(0.35 t, 0.18 s) when that is at least
    // 0.06 s and no answer came, and nothing after `timeout`.
    void querySingleSTUN(const std::string& ip, uint16_t port, std::chrono::duration<double> timeout,
                         STUNCompletion completion);
    // The same after resolving a host name (nothing when it does not resolve).
    void probeSingleSTUN(const std::string& host, uint16_t port, std::chrono::duration<double> timeout,
                         STUNCompletion completion);
    // Queries every server at once and classifies the first two answers:
    // none "offline"; one, or two equal, "cone"; two that differ "symmetric"
    // with the first answer's address and port and the distance between the
    // ports. Completes once every query has finished (at most `timeout` plus
    // the slowest lookup); at once, "offline", for an empty list.
    void probeSTUN(const std::vector<STUNServer>& servers, std::chrono::duration<double> timeout,
                   std::function<void(NATMappingSnapshot)> completion);

    // --- Address utilities.

    static std::optional<sockaddr_in> makeSockAddr(const std::string& ip, uint16_t port);
    // A literal unchanged, else a cached or fresh lookup. Blocks for the lookup.
    static std::optional<std::string> resolveIPv4(const std::string& host, const Clock& clock);
    struct HostPort {
        std::string ip{};
        uint16_t port = 0;
        friend bool operator==(const HostPort&, const HostPort&) = default;
    };
    // "host:port" split at the last colon, the host resolved; nothing for
    // absent or empty text, a missing colon, or a port that is not 1 to 65535.
    static std::optional<HostPort> parseHostPort(const std::optional<std::string>& text, const Clock& clock);
    // The machine's primary wired or Wi-Fi interface: the default route's when
    // it is one, else the first such interface with a usable IPv4 address.
    static std::optional<std::string> primaryPhysicalIPv4InterfaceName();
    // The same choice over a given default-route interface and interface list.
    static std::optional<std::string> primaryPhysicalIPv4InterfaceName(
        const std::optional<std::string>& defaultRouteInterface, const InterfaceList& interfaces);

  private:
    struct Callbacks {
        DatagramHandler datagram;
        RelayTokenHandler relay;
    };
    struct Pending {
        STUNCompletion completion;
    };

    IPv4PunchUDPSocket(NetIo& io, Runtime& runtime, std::shared_ptr<SerialQueue> ioQueue);

    // Hands `callbacks` to the descriptor's receive path; caller holds lock_.
    void installCallbacks(std::shared_ptr<const Callbacks> callbacks);
    void receive(const Callbacks& callbacks, ByteView datagram, const sockaddr_storage& from);
    const std::string& sourceText(const sockaddr_in& from);
    void handleSTUNResponse(ByteView response);
    void completeOnQueue(STUNCompletion completion, std::optional<MappedAddress> answer);

    Runtime& runtime_;
    const std::shared_ptr<SerialQueue> ioQueue_;
    const std::shared_ptr<PunchUdpSocket> socket_;
    std::shared_ptr<BlockingQueue> resolverQueue_;  // made on first lookup of a name, under lock_

    // Guards the STUN waiters, the callbacks and the resolver queue; taken
    // before the descriptor socket's own lock, never across a callback.
    mutable std::mutex lock_;
    std::map<STUNBinding::TransactionID, Pending> pendingSTUN_;
    std::shared_ptr<const Callbacks> callbacks_ = std::make_shared<Callbacks>();

    // On the I/O queue only: the last source address as text.
    in_addr_t cachedRxIPv4Raw_ = 0;
    std::string cachedRxIPString_;
};

}  // namespace orvane
