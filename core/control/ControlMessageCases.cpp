#include "core/control/ControlMessageCases.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

#define ORVANE_CONTROL_MESSAGE_CODER(Type, name) ORVANE_DEFINE_JSON_CODER(msg::Type, FieldTableCoder<msg::Type>)
ORVANE_CONTROL_MESSAGE_CASES(ORVANE_CONTROL_MESSAGE_CODER)
#undef ORVANE_CONTROL_MESSAGE_CODER

}  // namespace orvane::json
