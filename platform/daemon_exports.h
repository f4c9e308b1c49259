// Symbols the daemons export to the platform library, which resolves them from
// the executable at load time (see daemon_exports.list).
#pragma once

#include <cstdint>

extern "C" {

// printf-style diagnostic onto standard error, followed by a newline. Each line
// leaves in one write, so lines of different threads never interleave.
void ORLUNE_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr int modem_count = 9;
// USB vendor and product identifiers of the cellular modems the library knows,
// and their names in the same order.
extern const uint16_t modem_list[modem_count][2];
extern const char* const name_of_modem[modem_count];

}  // extern "C"
