// What sergate tells of itself on its status socket, and the calls that ask
// it. The socket is the device path "/var/run/sergate.sock" (under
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

namespace gateconf {

inline constexpr const char* status_socket_path = "/var/run/sergate.sock";

// What the gateway is doing. The texts are the words a person reads:
//   mode:  "tcp-server", "tcp-client", "udp-server", "udp-client"
//   state: "waiting-for-wan", "listening", "connecting", "connected",
//          "command-mode" (no connection: AT commands are answered)
struct GatewayStatus {
  std::array<char, 16> mode{};
  std::array<char, 24> state{};
  std::array<char, 48> peer{};       // "203.0.113.7:51022", "" when none
  std::int64_t since = 0;            // when the peer connected, Unix seconds; 0 when none
  std::int64_t started = 0;          // when sergate started, Unix seconds
  std::uint64_t to_serial = 0;       // bytes of this connection, network to serial
  std::uint64_t to_network = 0;      // bytes of this connection, serial to network
  std::uint64_t to_serial_total = 0;   // since start
  std::uint64_t to_network_total = 0;  // since start
  std::uint64_t network_dropped = 0;   // bytes the drop lines counted, network side
  std::uint64_t serial_dropped = 0;    // serial bytes gathered for a connection gone
  std::uint64_t uart_overruns = 0;     // the serial line's error counters
  std::uint64_t buffer_overruns = 0;
  std::uint64_t framing_errors = 0;
  std::uint64_t parity_errors = 0;
  std::uint64_t breaks = 0;
  std::uint64_t connections = 0;       // connections made since start
  std::uint64_t connections_lost = 0;  // of them, lost (reset, vanished, timed out)
  std::array<char, 160> last_error{};  // the last error line, "" when none
  std::int64_t last_error_time = 0;    // Unix seconds; 0 when none
};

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
// The status as one JSON object (the field names of GatewayStatus); the
// length written, or 0 when it does not fit.
std::size_t status_json(const GatewayStatus& status, std::span<char> out);

}  // namespace gateconf
