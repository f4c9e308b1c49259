// Finds the WAN interface and keeps wan_addr and port_info.wan_up current.
#pragma once

#include <cstdint>

// Looks the WAN interface up from the settings ("WAN" "mode": 1 Ethernet,
// 0 cellular, whose name comes from /var/volatile/wwan.info); writes the name
// and a NUL into `pintfwan` (the caller's zeroed buffer of `size` bytes) when
// one is found, leaving it as it was otherwise. A name longer than 31
// characters, or than the buffer holds, is refused. Returns the mode, -1 when
// it cannot be read.
int get_wan_interface(char* pintfwan, int size);
// 1 the interface has an address (stored in wan_addr), 0 it is 0.0.0.0,
// 255 it cannot be read.
uint8_t wan_has_ip(const char* pintfwan);
// Thread routine of the WAN monitor: checks every 10 seconds.
void* check_wan(void* arg);
