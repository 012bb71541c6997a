#include "core/control/ClientCapabilities.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(ClientCapabilities, FieldTableCoder<ClientCapabilities>)

}  // namespace orvane::json
