// The reply to GET ?status: what sergate says of itself, as JSON for the
// status page. {"running":false} when no gateway answers;
// {"running":true,"status":{...}} with the fields of gatestatus::GatewayStatus;
// {"running":true,"error":"..."} when it answers something unusable.
#pragma once

#include "cgi_output.h"
#include "status_client.h"

namespace gatewayform {

using webform::CgiOutput;

// The Status page's JSON: {"settings_kept":..., "running":..., and the status
// or the reason there is none}. `settings_kept` is false when the settings
// partition is missing and a save lasts only until power-off.
void write_status_json(CgiOutput& out, gatestatus::StatusResult result,
                       const gatestatus::GatewayStatus& status, bool settings_kept);

}  // namespace gatewayform
