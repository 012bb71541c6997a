#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/Runtime.h"
#include "platform/system/DistributedNotificationCenter.h"
#include "platform/system/NotificationObservers.h"

namespace orvane {

// Distributed notifications as D-Bus signals on the user's session bus (or a
// bus at a given address), through sd-bus. "a.b.c.name" travels as the signal
// `name` of interface "a.b.c" from the object path
// "/com/vardel/orvane/DistributedNotifications", with a body a{sv} holding
// {"senderPID": int32} for peers that read it.
//
// Receiving never trusts what a signal says about its sender. The pid comes
// from the bus daemon's record of the sending connection (its credentials,
// taken by the kernel when the sender connected), and a signal from a
// connection of another user id, or one whose credentials cannot be had, is
// dropped. So another account on the machine cannot steer our observers, and
// no sender can pass for another process.
//
// The bus is served on a runtime thread of its own (a ThreadRuntime: its
// waits are real ones on the bus socket); handlers run there, one at a time.
// Posting uses a second connection, so a post never waits for a handler.
// Without a bus it says so once through onLog, and post() returns false.
class DBusNotificationCenter final : public DistributedNotificationCenter {
  public:
    struct Options {
        std::string busAddress{};  // empty: the session bus of the user
        std::function<void(const std::string& line)> onLog{};
    };

    // What the receiving side did so far (for tests and diagnostics).
    struct DebugState {
        uint64_t delivered = 0;
        uint64_t droppedOtherUser = 0;
        uint64_t droppedUnverified = 0;
    };

    static constexpr const char* objectPath = "/com/vardel/orvane/DistributedNotifications";

    DBusNotificationCenter(Runtime& runtime, Options options);
    ~DBusNotificationCenter() override;

    DBusNotificationCenter(const DBusNotificationCenter&) = delete;
    DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

    bool isConnected() const { return connected_; }
    DebugState debugState() const;

    ObserverToken addObserver(const std::string& name, Handler handler) override;
    void removeObserver(ObserverToken token) override;
    bool post(const std::string& name) override;
    int32_t processId() const override;

  private:
    struct Bus;

    void serve();
    void deliverPending();
    void log(const std::string& line) const;

    Options options_;
    std::unique_ptr<Bus> bus_;
    bool connected_ = false;
    std::atomic<bool> stop_{false};

    NotificationObservers observers_;

    std::unique_ptr<RuntimeThread> thread_;
};

}  // namespace orvane
