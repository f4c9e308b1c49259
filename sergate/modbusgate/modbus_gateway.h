// The Modbus gateway mode ("[Modbus] enabled=1" with the TCP server): the
// main thread serves Modbus TCP masters on the server's port and Modbus RTU
// slaves on the serial line, in one wait, in place of the serial loop.
#pragma once

#include "modbus_settings.h"

// Runs until `running` is cleared. False at once when the server's port
// cannot be listened on (the process then ends, as the TCP server's does).
bool run_modbus_gateway(const modbus::ModbusSettings& settings);
