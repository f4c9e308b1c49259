// sergate's status in words, for a person at a shell.
#pragma once

#include <cstdint>
#include <cstdio>

#include "status_client.h"

namespace gateconf {

// Prints the status; `now` (Unix seconds) gives the ages ("for 3 min").
void show_status(const gatestatus::GatewayStatus& status, std::int64_t now, std::FILE* out);

}  // namespace gateconf
