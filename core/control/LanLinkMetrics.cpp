#include "core/control/LanLinkMetrics.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(LanLinkMetrics, FieldTableCoder<LanLinkMetrics>)

}  // namespace orvane::json
