// What sergate tells of itself on its status socket, and the calls that ask
// it. The socket is the device path "/run/sergate/sergate.sock" (under
// DEVICE_ROOT), 0600, answered only to a client of sergate's own user (root
// on the device). A client sends one request line, "status\n" or
// "restart\n"; sergate answers with "name=value" lines and closes. On
// "restart" it answers "restarting=1" and then ends as on SIGTERM, so that
// its supervisor (the init script, systemd) starts it again with the
// settings file as it is then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "gateway_status_lines.h"

namespace gatestatus {

// GatewayStatus, the record of the answer, status_socket_path and
// status_json are gateway_status_lines.h's, shared with sergate.

enum class StatusResult {
  ok,
  not_running,  // no socket, or nobody listens on it: sergate is not running
  refused,      // sergate would not answer this user
  bad_reply,    // an answer that does not read as the lines above
};

// Asks sergate for its status; waits at most a second or two.
[[nodiscard]] StatusResult read_status(GatewayStatus& status);
// Asks sergate to end so that its supervisor restarts it.
[[nodiscard]] StatusResult request_restart();

}  // namespace gatestatus
