/*
 * Turns the settings store's "Serial" record into a SerialSettings and then into the shared
 * port_info and net_info. parse_serial_record counts the quotes, reads the values in fixed order
 * with ValueCursor and fills a local copy. That copy reaches the output only when every step
 * succeeds, so a refused record leaves the output as it was.
 */
#include "serial_record.h"

#include <termios.h>

#include <algorithm>
#include <cstring>

#include "daemon_exports.h"
#include "decimal_text.h"
#include "gateway_state.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Walks the values of a record: each value starts right after a quote, and
// the next one after the first comma and then the first quote that follow.
class ValueCursor {
 public:
  // The first value starts at index 1, just past the record's opening quote; an empty record makes
  // the cursor fail at once.
  explicit ValueCursor(std::string_view record) : record_(record), start_(1) {
    ok_ = !record.empty();
  }

  [[nodiscard]] bool ok() const { return ok_; }

  // The current value's text up to the end of the record.
  [[nodiscard]] std::string_view rest() const {
    if (!ok_ || start_ > record_.size()) {
      return {};
    }
    std::string_view text = record_;
    text.remove_prefix(start_);
    return text;
  }

  // A failed cursor passes decimal_prefix an empty view.
  [[nodiscard]] int32_t number() const { return decimal_prefix(rest()); }

  // The current value's text up to its closing quote; false when none.
  bool quoted(std::string_view& text) const {
    const std::string_view value = rest();
    const std::size_t close = value.find('"');
    if (!ok_ || close == npos) {
      return false;
    }
    text = std::string_view(value.data(), close);
    return true;
  }

  void next() {
    if (!ok_) {
      return;
    }
    // Example: in "0","115200" the cursor at 1 finds the comma at 3 and the quote at 4, so the
    // next value starts at 5. With no comma, or no quote after it, the cursor fails for good and
    // every later read sees empty text.
    const std::size_t comma = record_.find(',', start_);
    const std::size_t quote = comma == npos ? npos : record_.find('"', comma + 1);
    if (quote == npos) {
      ok_ = false;
      return;
    }
    start_ = quote + 1;
  }

 private:
  std::string_view record_;
  std::size_t start_;
  bool ok_;
};

}  // namespace

int32_t map_baudrate(int32_t rate) {
  int32_t code = B115200;
  switch (rate) {
    case 1200:
      code = B1200;
      break;
    case 2400:
      code = B2400;
      break;
    case 4800:
      code = B4800;
      break;
    case 9600:
      code = B9600;
      break;
    case 19200:
      code = B19200;
      break;
    case 38400:
      code = B38400;
      break;
    case 57600:
      code = B57600;
      break;
    case 230400:
      code = B230400;
      break;
    default:
      break;
  }
  ORLUNE_printf("nNvBaudrate(%d) nRetBaudRate(%d)", rate, code);
  return code;
}

int parse_serial_record(std::string_view record, SerialSettings& out) {
  // The quote count sets how many values are read: 20 gives the 10 required ones, and 22, 24 and
  // 26 add rs232, protocol and the UDP source port. A larger even count is accepted and its extra
  // values go unread.
  const auto quotes = static_cast<std::size_t>(std::count(record.begin(), record.end(), '"'));
  if (quotes < 20 || quotes % 2 != 0) {
    return -1;
  }

  SerialSettings parsed;
  ValueCursor value{record};
  parsed.mode = static_cast<uint8_t>(value.number());
  value.next();
  const int32_t baud = value.number();
  value.next();
  parsed.data = static_cast<uint16_t>(value.number());
  value.next();
  parsed.parity = static_cast<uint16_t>(value.number());
  value.next();
  parsed.stop = static_cast<uint16_t>(value.number());
  value.next();
  parsed.flow = static_cast<uint16_t>(value.number());
  value.next();
  parsed.quiet = static_cast<uint16_t>(value.number());
  value.next();
  parsed.visible = static_cast<uint16_t>(value.number());
  value.next();
  std::string_view host;
  // The host may have up to 63 characters. It is copied into the zero-filled array, so the byte
  // after it stays 0.
  if (!value.quoted(host) || host.size() >= parsed.hostipaddr.size()) {
    return -1;
  }
  std::memcpy(parsed.hostipaddr.data(), host.data(), host.size());
  value.next();
  parsed.port = static_cast<uint16_t>(value.number());
  if (quotes >= 22) {
    value.next();
    parsed.rs232 = static_cast<uint8_t>(value.number());
  }
  if (quotes >= 24) {
    value.next();
    parsed.protocol = static_cast<uint8_t>(value.number());
  }
  if (quotes >= 26) {
    value.next();
    parsed.udp_src_port = static_cast<uint16_t>(value.number());
  }
  // A cursor that ran out on the way means a value the quotes promised is missing.
  if (!value.ok()) {
    return -1;
  }
  // The rate is converted only on success, so a refused record logs nothing; an unknown rate
  // becomes B115200.
  parsed.baudrate = map_baudrate(baud);
  out = parsed;
  return 0;
}

int parse_serial_section(const char* text, int length) {
  if (text == nullptr || length <= 0) {
    return -1;
  }
  SerialSettings settings;
  if (parse_serial_record({text, static_cast<std::size_t>(length)}, settings) != 0) {
    return -1;
  }
  // Only these fields change; the port name, the descriptor and the other fields of both records
  // keep their values.
  port_info.mode = settings.mode;
  port_info.baudrate = settings.baudrate;
  port_info.data = settings.data;
  port_info.parity = settings.parity;
  port_info.stop = settings.stop;
  port_info.flow = settings.flow;
  port_info.quiet = settings.quiet;
  port_info.visible = settings.visible;
  port_info.rs232 = settings.rs232;
  net_info.hostipaddr = settings.hostipaddr;
  net_info.port = settings.port;
  net_info.protocol = settings.protocol;
  net_info.udp_src_port = settings.udp_src_port;
  return 0;
}
