// The "Serial" record of the settings store: 10 to 13 quoted values,
// "mode","baud","data","parity","stop","flow","quiet","visible","host","port"
// then optionally "rs232","protocol","udp source port".
// sergate and the settings tool gateconf read it with this one code, so that
// what the tool shows is what the daemon does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What one record sets, before it is applied to port_info and net_info.
struct SerialSettings {
  uint8_t mode = 0;
  int32_t baud = 0;      // the rate as the record gives it, bits per second
  int32_t baudrate = 0;  // termios speed code the daemon runs at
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

// Quote counts that make the record hold values 11, 12 and 13.
inline constexpr std::size_t quotes_for_rs232 = 22;
inline constexpr std::size_t quotes_for_protocol = 24;
inline constexpr std::size_t quotes_for_udp_src_port = 26;

// Walks the values of a record the way the daemon does: each value starts
// right after a quote, and the next one after the first comma and then the
// first quote that follow. Never reads past the record.
class SerialValueCursor {
 public:
  explicit SerialValueCursor(std::string_view record) : record_(record), ok_(!record.empty()) {}

  // False once a value could not be found.
  [[nodiscard]] bool ok() const { return ok_; }
  // The current value's text up to the end of the record.
  [[nodiscard]] std::string_view rest() const;
  // The current value read as an integer (atoi's way, bounded).
  [[nodiscard]] int32_t number() const;
  // The current value's text up to its closing quote; false when none.
  bool quoted(std::string_view& text) const;
  // Moves to the next value.
  void next();

 private:
  std::string_view record_;
  std::size_t start_ = 1;
  bool ok_;
};

// Number of double quotes in the record.
[[nodiscard]] std::size_t serial_record_quotes(std::string_view record);

// Reads the record (only its first record.size() bytes). Returns 0 and fills
// `out`, or -1 when the record is refused: fewer than 20 or an odd number of
// quotes, values that run out before the quote count promised, or a host
// longer than 63 characters. Writes nothing.
int parse_serial_record(std::string_view record, SerialSettings& out);

// Speed code of a rate in bits per second; unknown rates give B115200.
[[nodiscard]] int32_t baud_speed_code(int32_t rate);
// Whether the rate has a speed code of its own (115200 included).
[[nodiscard]] bool baud_rate_known(int32_t rate);
