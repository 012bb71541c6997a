#include "core/bridge/KorvellHostAddressScan.h"

#include "core/common/Check.h"
#include "core/endpoints/NetworkInterfaceInspector.h"

namespace orvane {

KorvellHostAddressScan defaultKorvellHostAddressScan() {
    return [] { return NetworkInterfaceInspector().currentAllHostAddresses(); };
}

std::optional<std::string> scanLocalIPv4(const KorvellHostAddressScan& scan) {
    ORVANE_CHECK(scan) << "the bridge needs an address scan";
    return scan().primaryLANIPv4();
}

}  // namespace orvane
