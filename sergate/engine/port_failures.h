// The network engine's writes to the serial port that fail. A port that
// fails on every write (a hang-up, an adapter pulled out) is reported once
// per spell, with perror(text); a write that works again, after the port has
// been opened anew, ends the spell. Engine thread only.
#pragma once

#include <cstdint>
#include <span>

void port_write_failed(const char* text);
void port_write_worked();

// Writes a datagram's bytes to the serial port (UDP modes), waiting for room
// while the line takes more; a line that takes nothing for this long loses
// the rest of the datagram, counted as network bytes dropped and said once
// per spell of stalls ("Serial line stalled: ..."). A failing port is
// reported as above.
constexpr int datagram_stall_ms = 10000;
void deliver_datagram(std::span<const uint8_t> bytes);
