#include "core/control/WindowRailSnapshot.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(WindowRailItemInfo, FieldTableCoder<WindowRailItemInfo>)
ORVANE_DEFINE_JSON_CODER(WindowRailSnapshot, FieldTableCoder<WindowRailSnapshot>)

}  // namespace orvane::json
