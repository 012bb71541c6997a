#include "core/control/MacMenuItem.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(MacMenuItem, FieldTableCoder<MacMenuItem>)

}  // namespace orvane::json
