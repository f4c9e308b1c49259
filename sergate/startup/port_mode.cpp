/*
 * Maps the wiring settings to a log label and an awaited switch value, and packs three GPIO
 * readings into that value.
 */
#include "port_mode.h"

const char* port_mode_label(uint8_t rs232, uint16_t flow) {
  if (rs232 == 0) {
    return flow == 0 ? "RS485(H)" : "RS485(F)";
  }
  return "RS232";
}

int awaited_switch_value(uint8_t rs232, uint16_t flow) {
  if (rs232 == 1) {
    return 1;
  }
  if (rs232 == 0) {
    return flow == 0 ? 4 : 5;
  }
  return -1;
}

uint8_t switch_value(int line4, int line5, int line6) {
  return static_cast<uint8_t>((line4 == 1 ? 4 : 0) + (line5 == 1 ? 2 : 0) + (line6 == 1 ? 1 : 0));
}
