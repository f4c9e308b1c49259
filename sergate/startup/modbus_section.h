// The daemon's side of the "[Modbus]" section: read at start-up, with a log
// line for each refused value.
#pragma once

#include "modbus_settings.h"

// Reads the section (a missing one leaves the mode off). Logs the values in
// force when the mode is on, and each refused value with its default kept.
modbus::ModbusSettings read_modbus_section();

// The mode applies to the TCP server; with another mode in the "Serial"
// record it is logged and left off.
bool modbus_mode_applies(const modbus::ModbusSettings& settings);
