#include "core/control/MacAppInfo.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(MacAppInfo, FieldTableCoder<MacAppInfo>)

}  // namespace orvane::json
