#include "platform/system/SimulatedNotificationBus.h"

namespace orvane {

class SimulatedNotificationBus::Center final : public DistributedNotificationCenter {
  public:
    Center(std::weak_ptr<SimulatedNotificationBus> bus, int32_t pid) : bus_(std::move(bus)), pid_(pid) {}

    ObserverToken addObserver(const std::string& name, Handler handler) override {
        auto bus = bus_.lock();
        if (!bus || !handler || !isValidName(name)) return 0;
        return bus->observers_.add(name, std::move(handler));
    }
    void removeObserver(ObserverToken token) override {
        if (auto bus = bus_.lock()) bus->observers_.remove(token);
    }
    bool post(const std::string& name) override {
        auto bus = bus_.lock();
        if (!bus || !isValidName(name)) return false;
        bus->post(pid_, name);
        return true;
    }
    int32_t processId() const override { return pid_; }

  private:
    std::weak_ptr<SimulatedNotificationBus> bus_;
    const int32_t pid_;
};

std::shared_ptr<SimulatedNotificationBus> SimulatedNotificationBus::make(Runtime& runtime) {
    return std::shared_ptr<SimulatedNotificationBus>(new SimulatedNotificationBus(runtime));
}

SimulatedNotificationBus::SimulatedNotificationBus(Runtime& runtime)
    : delivery_(runtime.makeQueue("com.vardel.orvane.notifications.delivery", QualityOfService::utility)) {}

std::shared_ptr<DistributedNotificationCenter> SimulatedNotificationBus::centerForProcess(int32_t pid) {
    std::lock_guard lock(mutex_);
    auto& center = centers_[pid];
    if (!center) center = std::make_shared<Center>(weak_from_this(), pid);
    return center;
}

void SimulatedNotificationBus::post(int32_t pid, const std::string& name) {
    delivery_->async([weak = weak_from_this(), notification = DistributedNotification{name, pid}] {
        if (auto bus = weak.lock()) bus->observers_.deliver(notification);
    });
}

}  // namespace orvane
