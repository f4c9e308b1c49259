// The "Serial" record of the settings store: 10 to 13 quoted values,
// "mode","baud","data","parity","stop","flow","quiet","visible","host","port"
// then optionally "rs232","protocol","udp source port".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// What one record sets, before it is applied to port_info and net_info.
struct SerialSettings {
  uint8_t mode = 0;
  int32_t baudrate = 0;  // termios speed code
  uint16_t data = 0;
  uint16_t parity = 0;
  uint16_t stop = 0;
  uint16_t flow = 0;
  uint16_t quiet = 0;
  uint16_t visible = 0;
  std::array<char, 64> hostipaddr{};
  uint16_t port = 0;
  uint8_t rs232 = 1;
  uint8_t protocol = 1;
  uint16_t udp_src_port = 6570;
};

// Used when the store has no "Serial" section: a TCP server on port 60000,
// 115200 8N1, no flow control, RS-232, UDP source port 6570 — what the
// fallback log line announces.
inline constexpr std::string_view fallback_serial_record =
    R"("0","115200","8","0","1","0","0","1","0.0.0.0","60000")";

// Reads the record (only its first record.size() bytes). Returns 0 and fills
// `out`, or -1 when the record is refused: fewer than 20 or an odd number of
// quotes, values that run out before the quote count promised, or a host
// longer than 63 characters. Logs map_baudrate's line on success.
int parse_serial_record(std::string_view record, SerialSettings& out);

// Parses the record and, when it is accepted, stores it in port_info and
// net_info. 0 or -1 as above.
int parse_serial_section(const char* text, int length);

// Speed code of a rate in bits per second; unknown rates give B115200.
// Logs "nNvBaudrate(%d) nRetBaudRate(%d)".
int32_t map_baudrate(int32_t rate);
