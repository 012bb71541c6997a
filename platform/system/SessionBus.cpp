#include "platform/system/SessionBus.h"

namespace orvane {

sd_bus* openSessionBus(const std::string& address, int* result) {
    sd_bus* bus = nullptr;
    if (address.empty()) {
        *result = sd_bus_open_user(&bus);
        return *result < 0 ? nullptr : bus;
    }
    if ((*result = sd_bus_new(&bus)) < 0) return nullptr;
    if ((*result = sd_bus_set_address(bus, address.c_str())) < 0 || (*result = sd_bus_set_bus_client(bus, 1)) < 0 ||
        (*result = sd_bus_start(bus)) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace orvane
