// What sergate tells of itself on its status socket, as one record, and the
// texts it travels in. The daemon fills the record and writes it as
// "name=value" lines, one per field in the order below; the client reads
// them back (unknown names are skipped, so a newer daemon still answers an
// older tool) and may show them as one JSON object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gatestatus {

// The socket's device path (under DEVICE_ROOT on a PC). A folder of its own
// under /run: systemd makes it writable for the unit (RuntimeDirectory=),
// where the rest of /run stays read-only; the init scripts create it.
inline constexpr const char* status_socket_path = "/run/sergate/sergate.sock";

// What the gateway is doing. The texts are the words a person reads:
//   mode:  "tcp-server", "tcp-client", "udp-server", "udp-client"
//   state: "waiting-for-wan", "listening", "connecting", "connected",
//          "closing" (the peer has finished; the device's answer may still
//          go to it for a moment), "command-mode" (no connection: AT
//          commands are answered)
struct GatewayStatus {
  std::array<char, 16> mode{};
  std::array<char, 24> state{};
  std::array<char, 48> peer{};            // "203.0.113.7:51022", "" when none
  std::int64_t since = 0;                 // when the peer connected, Unix seconds; 0 when none
  std::int64_t started = 0;               // when sergate started, Unix seconds
  std::uint64_t to_serial = 0;            // bytes of this connection, network to serial
  std::uint64_t to_network = 0;           // bytes of this connection, serial to network
  std::uint64_t to_serial_total = 0;      // since start
  std::uint64_t to_network_total = 0;     // since start
  std::uint64_t network_dropped = 0;      // network bytes that never reached the serial port
  std::uint64_t port_failed_dropped = 0;  // of them, discarded while the serial port failed
  std::uint64_t datagram_cut = 0;         // of them, cut off datagrams longer than 4096 bytes
  std::uint64_t serial_dropped = 0;       // serial bytes gathered for a connection gone
  std::uint64_t serial_undelivered = 0;   // serial bytes for a peer that had closed first
  std::uint64_t serial_after_end = 0;     // an answer's serial bytes after its connection ended
  std::uint64_t uart_overruns = 0;        // the serial line's error counters
  std::uint64_t buffer_overruns = 0;
  std::uint64_t framing_errors = 0;
  std::uint64_t parity_errors = 0;
  std::uint64_t breaks = 0;
  std::uint64_t connections = 0;       // connections made since start
  std::uint64_t connections_lost = 0;  // of them, lost (reset, vanished, timed out)
  // The link timings in force (the "[Link]" section as sergate read it at
  // start). A reply of an older sergate has none of these lines: the
  // defaults below are what it ran with.
  std::int64_t packet_end_ms = 100;   // the silence that ends a serial packet
  std::int64_t packet_end_auto = 0;   // 1: that silence is "auto", from the line
  std::int64_t packet_size = 1400;    // more gathered than this leaves at once
  std::int64_t idle_timeout_s = 300;  // 0: never
  std::int64_t idle_counts_sent = 0;  // 1: data sent to the client is activity
  std::int64_t half_close_grace_ms = 1000;
  std::int64_t udp_first_datagram = 1;
  // The Modbus gateway mode (mode "modbus-tcp"): the line's counts since
  // start, and each connected master's "address:port requests=N answers=N
  // timeouts=N bad_frames=N" (counts since it connected). Sent only in that
  // mode, so the other modes' answer is as it was.
  std::uint64_t modbus_sent = 0;  // requests written to the line, resends included
  std::uint64_t modbus_answers = 0;
  std::uint64_t modbus_timeouts = 0;
  std::uint64_t modbus_bad_crc = 0;
  std::uint64_t modbus_wrong_address = 0;
  std::uint64_t modbus_bad_length = 0;
  std::uint64_t modbus_discarded = 0;  // answers read for a master that had gone
  std::uint64_t modbus_broadcasts = 0;
  std::uint64_t modbus_malformed = 0;  // connections ended for a malformed header
  std::array<std::array<char, 112>, 8> modbus_masters{};
  std::array<char, 160> last_error{};  // the last error line, "" when none
  std::int64_t last_error_time = 0;    // Unix seconds; 0 when none
};

// The longest request line and the longest answer (the Modbus mode's, with
// eight masters, about 2.3 KiB); a reader needs no more.
inline constexpr std::size_t status_request_max = 16;
inline constexpr std::size_t status_answer_max = 3072;

// What a client asked for, from the bytes it sent (up to the first newline).
enum class StatusRequest {
  status,   // "status\n": the lines of the record
  restart,  // "restart\n": "restarting=1", then sergate ends as on SIGTERM
  unknown,  // anything else: "error=unknown request"
  partial,  // no newline yet: read on (until the deadline)
};
StatusRequest parse_status_request(std::string_view received);

// Copies `text` into a record's text field, cut to fit and with every
// control character turned into a blank, so that it stays one line.
void set_status_text(std::span<char> field, std::string_view text);

// The record as "name=value" lines; the length written, or 0 when it does
// not fit.
std::size_t format_status_lines(const GatewayStatus& status, std::span<char> out);
// Reads the lines back; false when a line is not "name=value", a number does
// not read, or the mode or state is missing.
bool parse_status_lines(std::string_view text, GatewayStatus& status);

// The status as one JSON object (the field names of GatewayStatus); the
// length written, or 0 when it does not fit.
std::size_t status_json(const GatewayStatus& status, std::span<char> out);

}  // namespace gatestatus
