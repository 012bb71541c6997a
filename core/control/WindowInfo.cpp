#include "core/control/WindowInfo.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(WindowInfo, FieldTableCoder<WindowInfo>)

}  // namespace orvane::json
