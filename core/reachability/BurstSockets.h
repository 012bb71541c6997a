#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/Bytes.h"
#include "core/reachability/PunchHit.h"
#include "core/reachability/PunchSocketInterface.h"

namespace orvane {

// The extra descriptors of one round of a multi-socket burst: plain,
// non-blocking IPv4 datagram sockets on any port, without buffer or
// service-class options. Used from the burst's one thread.
class BurstSockets {
  public:
    struct Datagram {
        Bytes bytes;
        std::string ip;  // dotted source address
        uint16_t port = 0;
    };

    virtual ~BurstSockets() = default;

    // Opens up to `attempts` sockets: one whose bind fails is closed and
    // costs its attempt; a failed socket() ends the opening. How many are open.
    virtual size_t open(size_t attempts) = 0;
    virtual size_t count() const = 0;
    // From socket `index` to `to`; the result is ignored.
    virtual void send(size_t index, ByteView datagram, const PunchTarget& to) = 0;
    // The sockets with a datagram waiting, after at most `timeout`; none on
    // failure. wake() cuts the wait short.
    virtual std::vector<size_t> poll(std::chrono::milliseconds timeout) = 0;
    virtual void wake() = 0;
    // One datagram of at most `maxBytes`, or nothing.
    virtual std::optional<Datagram> receive(size_t index, size_t maxBytes) = 0;
    // Closes every socket of the round.
    virtual void closeAll() = 0;
    // Closes every socket of the round but `index`, and hands that one over
    // as a punch socket with the connection's settings; nothing when that
    // fails (then it is closed too).
    virtual std::shared_ptr<PunchSocketInterface> handOver(size_t index) = 0;
};

// BSD sockets. `adopt` wraps the winning descriptor (the punch socket
// factory's adopt); a descriptor whose adoption fails is closed by it.
class BsdBurstSockets final : public BurstSockets {
  public:
    using Adopt = std::function<std::shared_ptr<PunchSocketInterface>(int fd)>;
    explicit BsdBurstSockets(Adopt adopt);
    ~BsdBurstSockets() override;

    size_t open(size_t attempts) override;
    size_t count() const override { return fds_.size(); }
    void send(size_t index, ByteView datagram, const PunchTarget& to) override;
    std::vector<size_t> poll(std::chrono::milliseconds timeout) override;
    void wake() override {}  // a poll lasts one short time-out at most
    std::optional<Datagram> receive(size_t index, size_t maxBytes) override;
    void closeAll() override;
    std::shared_ptr<PunchSocketInterface> handOver(size_t index) override;

  private:
    Adopt adopt_;
    std::vector<int> fds_;
};

}  // namespace orvane
