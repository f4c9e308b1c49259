/*
 * Parses a comma-separated serial settings record in which each value after the first is opened by
 * a double quote. SerialValueCursor moves from quote to quote, number() reads the digits at its
 * position, and quoted() takes text up to the closing quote. parse_serial_record counts the quotes
 * to decide which optional trailing fields exist. It fills a local SerialSettings and copies it to
 * out only on success. Baud rates are mapped to termios speed codes through a nine-entry table.
 */
#include "serial_record.h"

#include <termios.h>

#include <algorithm>
#include <cstring>

#include "decimal_text.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct RateCode {
  int32_t rate;
  // cppcheck-suppress unusedStructMember ; read through the entry find_if returns
  int32_t code;
};

// Each rate appears once, so find_if and any_of agree no matter how the table is ordered.
constexpr std::array<RateCode, 9> rate_codes{{{1200, B1200},
                                              {2400, B2400},
                                              {4800, B4800},
                                              {9600, B9600},
                                              {19200, B19200},
                                              {38400, B38400},
                                              {57600, B57600},
                                              {115200, B115200},
                                              {230400, B230400}}};

}  // namespace

std::string_view SerialValueCursor::rest() const {
  // Once the cursor has failed, the view is empty, and decimal_prefix reads every later number as
  // 0.
  if (!ok_ || start_ > record_.size()) {
    return {};
  }
  std::string_view text = record_;
  text.remove_prefix(start_);
  return text;
}

int32_t SerialValueCursor::number() const { return decimal_prefix(rest()); }

// From a position at host","502 this yields host; without a closing quote, or after a failure,
// text is left unchanged.
bool SerialValueCursor::quoted(std::string_view& text) const {
  const std::string_view value = rest();
  const std::size_t close = value.find('"');
  if (!ok_ || close == npos) {
    return false;
  }
  text = std::string_view(value.data(), close);
  return true;
}

// At 9600","8 the comma follows the closing quote, the next quote opens 8, and start_ lands on the
// 8. A failure is sticky: ok_ never becomes true again.
void SerialValueCursor::next() {
  if (!ok_) {
    return;
  }
  const std::size_t comma = record_.find(',', start_);
  const std::size_t quote = comma == npos ? npos : record_.find('"', comma + 1);
  if (quote == npos) {
    ok_ = false;
    return;
  }
  start_ = quote + 1;
}

std::size_t serial_record_quotes(std::string_view record) {
  return static_cast<std::size_t>(std::count(record.begin(), record.end(), '"'));
}

int32_t baud_speed_code(int32_t rate) {
  const auto* known = std::find_if(rate_codes.begin(), rate_codes.end(),
                                   [rate](const RateCode& r) { return r.rate == rate; });
  return known == rate_codes.end() ? B115200 : known->code;
}

bool baud_rate_known(int32_t rate) {
  return std::any_of(rate_codes.begin(), rate_codes.end(),
                     [rate](const RateCode& known) { return known.rate == rate; });
}

int parse_serial_record(std::string_view record, SerialSettings& out) {
  const std::size_t quotes = serial_record_quotes(record);
  // Twenty quotes are the ten quoted required values, mode through port; an odd count means one
  // quote is unmatched.
  if (quotes < 20 || quotes % 2 != 0) {
    return -1;
  }

  // Working on a copy leaves out untouched on every failure path.
  SerialSettings parsed;
  SerialValueCursor value{record};
  // The narrowing keeps only the low bits: a mode of 300 becomes 44.
  parsed.mode = static_cast<uint8_t>(value.number());
  value.next();
  parsed.baud = value.number();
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
  // The size check keeps at least one byte of hostipaddr after the copied host.
  if (!value.quoted(host) || host.size() >= parsed.hostipaddr.size()) {
    return -1;
  }
  std::memcpy(parsed.hostipaddr.data(), host.data(), host.size());
  value.next();
  parsed.port = static_cast<uint16_t>(value.number());
  // Optional fields are read only when the quote count covers them, and always in this order, so a
  // short record simply stops early.
  if (quotes >= quotes_for_rs232) {
    value.next();
    parsed.rs232 = static_cast<uint8_t>(value.number());
  }
  if (quotes >= quotes_for_protocol) {
    value.next();
    parsed.protocol = static_cast<uint8_t>(value.number());
  }
  if (quotes >= quotes_for_udp_src_port) {
    value.next();
    parsed.udp_src_port = static_cast<uint16_t>(value.number());
  }
  // A cursor that ran out on the way means a value the quotes promised is missing.
  if (!value.ok()) {
    return -1;
  }
  // An unknown rate falls back to B115200 while baud keeps the value that was typed;
  // baud_rate_known lets callers tell the two cases apart.
  parsed.baudrate = baud_speed_code(parsed.baud);
  out = parsed;
  return 0;
}
