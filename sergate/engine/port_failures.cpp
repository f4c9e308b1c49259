/*
 * Counts and reports the engine thread's failed serial-port writes, and the datagrams it cuts
 * short or cannot finish writing. Each of the three kinds of trouble has its own spell tracker.
 * The code prints a line only when lost() or report() returns true, and ended() closes a spell,
 * returning what it lost. deliver_datagram records the cut first, then writes the bytes. A failure
 * other than EAGAIN goes to port_write_failed, and EAGAIN goes to the stall spell. A full write
 * ends both the port-failure and the stall spells.
 */
#include "port_failures.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "engine_rules.h"
#include "gateway_state.h"
#include "orlune.h"
#include "port_write.h"
#include "status_counters.h"

namespace {
LossSpell port_write_failures;  // engine thread only
FailureSpell line_stalls;       // engine thread only
LossSpell datagram_cuts;        // engine thread only

void note_datagram_cut(std::size_t received, std::size_t cut) {
  // A datagram that fits ends the spell of cut ones, so the next cut datagram is reported again.
  if (cut == 0) {
    (void)datagram_cuts.ended();
    return;
  }
  gateway_status::count_datagram_cut(cut);
  if (datagram_cuts.lost(cut)) {
    gateway_status::error_line("Datagram cut: %zu bytes beyond the first %zu dropped", cut,
                               received);
  }
}

}  // namespace

void port_write_failed(const char* text, std::size_t discarded) {
  // errno is restored before perror, so the message names the write's error even if the counting
  // call changed errno.
  const int error = errno;
  gateway_status::count_port_failed_dropped(discarded);
  if (port_write_failures.lost(discarded)) {
    errno = error;
    std::perror(text);
  }
}

void port_write_worked() {
  if (const uint64_t discarded = port_write_failures.ended(); discarded > 0) {
    gateway_status::error_line("Serial port writable again: %" PRIu64
                               " network bytes discarded while it failed",
                               discarded);
  }
}

void deliver_datagram(std::span<const uint8_t> bytes, std::size_t cut) {
  note_datagram_cut(bytes.size(), cut);
  std::size_t taken = 0;
  const bool written = port_write_all(port_info.fd.load(), bytes, datagram_stall_ms, &taken);
  // Taken before the dump and counting, which could overwrite errno.
  const int error = errno;
  if (verbose.load() != 0) {
    packet_dump("tcpip_write2uart", static_cast<int>(bytes.size()), bytes.data());
  }
  gateway_status::count_to_serial(taken);
  if (written) {
    port_write_worked();
    line_stalls.ended();
    return;
  }
  // For example, 1000 bytes of which 600 were taken before the stall leave 400 dropped.
  const std::size_t dropped = bytes.size() - taken;
  if (error != EAGAIN) {
    errno = error;
    port_write_failed("Erro write uart @ TCP/IP read", dropped);
    return;
  }
  gateway_status::count_network_dropped(dropped);
  // While the process stops, stalls are still counted but not reported.
  if (running.load() != 0 && line_stalls.report()) {
    // A line held up (CTS low, XOFF): the datagrams that meet it lose what
    // it did not take; counted every time, said once per spell.
    gateway_status::error_line("Serial line stalled: %zu bytes of a datagram dropped", dropped);
  }
}
