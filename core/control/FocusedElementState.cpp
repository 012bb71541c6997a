#include "core/control/FocusedElementState.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(FocusedElementState, FieldTableCoder<FocusedElementState>)

}  // namespace orvane::json
