#include "core/control/WindowManipulationStatus.h"

#include "core/common/JsonCodingDetail.h"

namespace orvane::json {

ORVANE_DEFINE_JSON_CODER(WindowManipulationStatus, FieldTableCoder<WindowManipulationStatus>)

}  // namespace orvane::json
