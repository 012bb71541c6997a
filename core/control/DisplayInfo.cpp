#include "core/control/DisplayInfo.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(DisplayInfo, FieldTableCoder<DisplayInfo>)

}  // namespace orvane::json
