/*
 * Forwards gateway events to modbus_counters: joins and leaves pass straight through, and publish
 * copies each open master slot's counts, then the line's counts with the malformed-header count
 * added as the last field.
 */
#include "modbus_status.h"

#include "modbus_counters.h"

namespace modbus_status {
void master_joined(std::size_t slot, const sockaddr_in& peer) {
  modbus_counters::master_joined(slot, peer);
}

void master_left(std::size_t slot) { modbus_counters::master_left(slot); }

void publish(const modbus::GatewayQueue& queue, std::size_t masters, uint32_t malformed) {
  for (std::size_t slot = 0; slot < masters && slot < modbus_counters::slots; ++slot) {
    const modbus::MasterCounts& m = queue.master_counts(slot);
    modbus_counters::set_master(slot, {m.requests, m.answers, m.timeouts, m.bad_frames});
  }
  const modbus::LineCounts& l = queue.line_counts();
  modbus_counters::set_line({l.sent, l.answers, l.timeouts, l.bad_crc, l.wrong_address,
                             l.bad_length, l.discarded, l.broadcasts, malformed});
}

}  // namespace modbus_status
