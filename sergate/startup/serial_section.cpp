/*
 * Applies the "Serial" record. parse_serial_record fills a local SerialSettings, and only an
 * accepted record is copied into port_info and net_info, so a refused or empty one changes
 * neither.
 */
#include "serial_section.h"

#include "daemon_exports.h"
#include "gateway_state.h"
#include "serial_record.h"

int32_t map_baudrate(int32_t rate) {
  const int32_t code = baud_speed_code(rate);
  ORLUNE_printf("nNvBaudrate(%d) nRetBaudRate(%d)", rate, code);
  return code;
}

int parse_serial_section(const char* text, int length) {
  // A null text or a non-positive length is refused before parsing, like a refused record.
  if (text == nullptr || length <= 0) {
    return -1;
  }
  SerialSettings settings;
  if (parse_serial_record({text, static_cast<std::size_t>(length)}, settings) != 0) {
    return -1;
  }
  // The rate's line, as the daemon logs it for every accepted record.
  map_baudrate(settings.baud);
  port_info.mode = settings.mode;
  port_info.baudrate = settings.baudrate;
  port_info.data = settings.data;
  port_info.parity = settings.parity;
  port_info.stop = settings.stop;
  port_info.flow = settings.flow;
  port_info.quiet = settings.quiet;
  port_info.visible = settings.visible;
  port_info.rs232 = settings.rs232;
  // A rate the record does not know runs at 115200.
  port_info.line = {baud_rate_known(settings.baud) ? settings.baud : 115200, settings.data,
                    settings.parity, settings.stop};
  net_info.hostipaddr = settings.hostipaddr;
  net_info.port = settings.port;
  net_info.protocol = settings.protocol;
  net_info.udp_src_port = settings.udp_src_port;
  return 0;
}
