// The reply to GET ?status: what sergate says of itself, as JSON for the
// status page. {"running":false} when no gateway answers;
// {"running":true,"status":{...}} with the fields of gateconf::GatewayStatus;
// {"running":true,"error":"..."} when it answers something unusable.
#pragma once

#include "gateway_status.h"

namespace gatewayform {

class CgiOutput;

void write_status_json(CgiOutput& out, gateconf::StatusResult result,
                       const gateconf::GatewayStatus& status);

}  // namespace gatewayform
