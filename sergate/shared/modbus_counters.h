// The Modbus gateway's counts for the status record. One writer, the gateway
// (main thread, in the Modbus mode), stores them after each round of work;
// the status thread reads them when asked. Every word is an atomic: a reader
// may see one master's counts a round apart, never a torn number.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "gateway_status_lines.h"

namespace modbus_counters {

inline constexpr std::size_t slots = 8;

struct Master {
  uint32_t requests = 0;
  uint32_t answers = 0;
  uint32_t timeouts = 0;
  uint32_t bad_frames = 0;
};

struct Line {
  uint32_t sent = 0;
  uint32_t answers = 0;
  uint32_t timeouts = 0;
  uint32_t bad_crc = 0;
  uint32_t wrong_address = 0;
  uint32_t bad_length = 0;
  uint32_t discarded = 0;
  uint32_t broadcasts = 0;
  uint32_t malformed = 0;
};

// Start-up: the gateway mode is on (the status says mode "modbus-tcp").
void set_mode_on();
[[nodiscard]] bool mode_on();

// A master on `slot` (below `slots`) connected from `peer`, or went.
void master_joined(std::size_t slot, const sockaddr_in& peer);
void master_left(std::size_t slot);
void set_master(std::size_t slot, const Master& counts);
void set_line(const Line& counts);

// The status thread: the figures into the record.
void fill(gatestatus::GatewayStatus& status);

}  // namespace modbus_counters
