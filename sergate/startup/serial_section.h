// The daemon's side of the "Serial" record: applying it to port_info and
// net_info, with the diagnostic line of the rate.
#pragma once

#include <cstdint>

// Parses the record (serial_record.h) and, when it is accepted, logs the
// rate's line and stores the settings in port_info and net_info. 0 or -1.
int parse_serial_section(const char* text, int length);

// Speed code of a rate in bits per second; unknown rates give B115200.
// Logs "nNvBaudrate(%d) nRetBaudRate(%d)".
int32_t map_baudrate(int32_t rate);
