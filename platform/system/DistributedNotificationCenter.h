#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

// One notification seen by an observer: its name and the process id of the
// app that posted it. The pid is the one the transport vouches for (the bus
// daemon's record of the sender's connection, or the simulated process),
// never a number the sender wrote into the notification itself.
struct DistributedNotification {
    std::string name;
    int32_t senderPid = 0;

    friend bool operator==(const DistributedNotification&, const DistributedNotification&) = default;
};

// Notifications between the apps of one user session: an app posts a name,
// every app observing that name hears it, the poster included (an observer
// tells its own posts by senderPid). Posts are delivered at once, never
// coalesced or held back; a notification carries nothing but its name and
// sender, so readers fetch any state from a shared file.
//
// Handlers run on the centre's delivery thread (or queue), one at a time, and
// should only schedule work. A handler removed with removeObserver is not
// called afterwards, once removeObserver has returned, unless it is the one
// running on the delivery thread at that moment.
//
// Every member may be called from any thread.
class DistributedNotificationCenter {
  public:
    using ObserverToken = uint64_t;
    using Handler = std::function<void(const DistributedNotification&)>;

    virtual ~DistributedNotificationCenter() = default;

    // `name` is a reverse-DNS name with at least three parts
    // ("com.quenlyworks.ecosystem.windowRailDidUpdate"). Returns 0, and
    // registers nothing, for a name that is not of that form.
    virtual ObserverToken addObserver(const std::string& name, Handler handler) = 0;
    // An unknown token is ignored.
    virtual void removeObserver(ObserverToken token) = 0;

    // False when the name is not of the form above or the transport is down.
    virtual bool post(const std::string& name) = 0;

    // The pid that this centre's posts carry.
    virtual int32_t processId() const = 0;

    // Whether a name can travel: dot-separated elements of ASCII letters,
    // digits and '_', none empty or starting with a digit, at least three of
    // them, at most 255 characters (what a D-Bus interface plus member allows).
    static bool isValidName(const std::string& name);
};

}  // namespace orvane
