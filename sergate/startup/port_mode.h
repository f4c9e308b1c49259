// The port-mode switch: three GPIO inputs (lines 4, 5, 6 adding 4, 2, 1) tell
// how the serial port is wired. Start-up waits until the switch shows the
// wiring the settings ask for.
#pragma once

#include <cstdint>

// The label logged with each reading: "RS232", "RS485(H)" or "RS485(F)".
[[nodiscard]] const char* port_mode_label(uint8_t rs232, uint16_t flow);

// The switch value the settings wait for: 1 RS-232, 4 RS-485 half duplex,
// 5 RS-485 full duplex; -1 when no value matches (rs232 neither 0 nor 1).
[[nodiscard]] int awaited_switch_value(uint8_t rs232, uint16_t flow);

// The switch value from getgpio's results for lines 4, 5 and 6; a line is
// set only when its result is exactly 1.
[[nodiscard]] uint8_t switch_value(int line4, int line5, int line6);
