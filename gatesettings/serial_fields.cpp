/*
 * Describes each of the 13 Serial record values in one table and reads a parsed record's value by
 * its place. The table stands in record order, index 1 to 13, which lets callers walk it alongside
 * a cursor over the record's values. kept_value gives the number that the entry's min, max and
 * kept_max are compared with.
 */
#include "serial_fields.h"

namespace gatesettings {

// value_ok and check_baud test the baud row with baud_rate_known, not with its min and max. The
// host row carries no numbers.
const std::array<SerialField, serial_field_count> serial_fields{{
    {1, "mode", "mode", FieldKind::number, 255, 0, 1, "0 (server) or 1 (client)", ""},
    {2, "baud rate", "baud", FieldKind::baud, INT32_MAX, 1200, 230400,
     "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400", ""},
    {3, "data bits", "data", FieldKind::number, 65535, 5, 8, "5 to 8", ""},
    {4, "parity", "parity", FieldKind::number, 65535, 0, 2, "0 (none), 1 (even) or 2 (odd)", ""},
    {5, "stop bits", "stop", FieldKind::number, 65535, 1, 2, "1 or 2", ""},
    {6, "flow control", "flow", FieldKind::number, 65535, 0, 2,
     "0 (none), 1 (hardware) or 2 (Xon/Xoff)", ""},
    {7, "quiet", "quiet", FieldKind::number, 65535, 0, 1, "0 (result codes sent) or 1 (none)", ""},
    {8, "result codes", "visible", FieldKind::number, 65535, 0, 1, "0 (digits) or 1 (words)", ""},
    {9, "host", "host", FieldKind::host, 0, 0, 0, "a host name or IPv4 address", ""},
    {10, "port", "port", FieldKind::number, 65535, 1, 65535, "1 to 65535", ""},
    {11, "interface", "interface", FieldKind::number, 255, 0, 1, "1 (RS-232) or 0 (RS-485)",
     "the daemon waits for the port-mode switch forever"},
    {12, "protocol", "protocol", FieldKind::number, 255, 0, 1, "1 (TCP) or 0 (UDP)",
     "the daemon runs its UDP modes and sends nothing to the network"},
    {13, "UDP source port", "udp_src_port", FieldKind::number, 65535, 0, 65535, "0 (any) to 65535",
     ""},
}};

// Index 9, the host, falls to the default and gives 0, as does any place outside 1 to 13.
// compose_serial stores that 0 in a slot it never writes out.
int64_t kept_value(const SerialSettings& settings, int index) {
  switch (index) {
    case 1:
      return settings.mode;
    case 2:
      return settings.baud;
    case 3:
      return settings.data;
    case 4:
      return settings.parity;
    case 5:
      return settings.stop;
    case 6:
      return settings.flow;
    case 7:
      return settings.quiet;
    case 8:
      return settings.visible;
    case 10:
      return settings.port;
    case 11:
      return settings.rs232;
    case 12:
      return settings.protocol;
    case 13:
      return settings.udp_src_port;
    default:
      return 0;
  }
}

}  // namespace gatesettings
