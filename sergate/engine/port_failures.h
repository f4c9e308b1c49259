// The network engine's writes to the serial port that fail. A port that
// fails on every write (a hang-up, an adapter pulled out) is reported once
// per spell, with perror(text); a write that works again, after the port has
// been opened anew, ends the spell with a line of what it discarded
// ("Serial port writable again: ..."). The bytes a failed write discards are
// counted in port_failed_dropped (and network_dropped). Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

void port_write_failed(const char* text, std::size_t discarded);
void port_write_worked();

// Writes a datagram's bytes to the serial port (UDP modes), waiting for room
// while the line takes more; a line that takes nothing for this long loses
// the rest of the datagram, counted as network bytes dropped and said once
// per spell of stalls ("Serial line stalled: ..."). A failing port is
// reported as above. `cut`: what the receive left off a longer datagram,
// counted in datagram_cut (and network_dropped) and said once per spell of
// such datagrams ("Datagram cut: ..."), which one that fits ends.
constexpr int datagram_stall_ms = 10000;
void deliver_datagram(std::span<const uint8_t> bytes, std::size_t cut);
