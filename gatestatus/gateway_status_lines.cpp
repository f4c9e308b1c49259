/*
 * Converts a GatewayStatus to and from "name=value" lines and into one JSON object. each_field is
 * the single list of fields and names; format_status_lines, parse_status_lines and status_json
 * each pass it a generic lambda that takes the text or number path from the field's type. Output
 * goes through Writer into the caller's span, and anything that does not fit makes the result 0.
 * Fields named "modbus_" are sent only when mode is "modbus-tcp". parse_status_request sorts a
 * client's first line into status, restart, unknown or partial.
 */
#include "gateway_status_lines.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace gatestatus {
namespace {

// Every field with its name, in the order of the lines: the one list that
// the lines, their reading and the JSON all walk.
template <class Status, class Visit>
void each_field(Status& s, Visit&& visit) {
  // This order is the order of the lines and of the JSON keys; a field added here is written, read
  // and put into JSON with no other change.
  visit("mode", s.mode);
  visit("state", s.state);
  visit("peer", s.peer);
  visit("since", s.since);
  visit("started", s.started);
  visit("to_serial", s.to_serial);
  visit("to_network", s.to_network);
  visit("to_serial_total", s.to_serial_total);
  visit("to_network_total", s.to_network_total);
  visit("network_dropped", s.network_dropped);
  visit("port_failed_dropped", s.port_failed_dropped);
  visit("datagram_cut", s.datagram_cut);
  visit("serial_dropped", s.serial_dropped);
  visit("serial_undelivered", s.serial_undelivered);
  visit("serial_after_end", s.serial_after_end);
  visit("uart_overruns", s.uart_overruns);
  visit("buffer_overruns", s.buffer_overruns);
  visit("framing_errors", s.framing_errors);
  visit("parity_errors", s.parity_errors);
  visit("breaks", s.breaks);
  visit("connections", s.connections);
  visit("connections_lost", s.connections_lost);
  visit("packet_end_ms", s.packet_end_ms);
  visit("packet_end_auto", s.packet_end_auto);
  visit("packet_size", s.packet_size);
  visit("idle_timeout_s", s.idle_timeout_s);
  visit("idle_counts_sent", s.idle_counts_sent);
  visit("half_close_grace_ms", s.half_close_grace_ms);
  visit("udp_first_datagram", s.udp_first_datagram);
  visit("modbus_sent", s.modbus_sent);
  visit("modbus_answers", s.modbus_answers);
  visit("modbus_timeouts", s.modbus_timeouts);
  visit("modbus_bad_crc", s.modbus_bad_crc);
  visit("modbus_wrong_address", s.modbus_wrong_address);
  visit("modbus_bad_length", s.modbus_bad_length);
  visit("modbus_discarded", s.modbus_discarded);
  visit("modbus_broadcasts", s.modbus_broadcasts);
  visit("modbus_malformed", s.modbus_malformed);
  visit("modbus_master1", s.modbus_masters[0]);
  visit("modbus_master2", s.modbus_masters[1]);
  visit("modbus_master3", s.modbus_masters[2]);
  visit("modbus_master4", s.modbus_masters[3]);
  visit("modbus_master5", s.modbus_masters[4]);
  visit("modbus_master6", s.modbus_masters[5]);
  visit("modbus_master7", s.modbus_masters[6]);
  visit("modbus_master8", s.modbus_masters[7]);
  visit("last_error", s.last_error);
  visit("last_error_time", s.last_error_time);
}

// Every non-integral field is one of the char arrays, shown through text_of; the integers go
// through to_chars and from_chars.
template <class T>
constexpr bool is_text = !std::is_integral_v<std::remove_cvref_t<T>>;

// The text of a field up to its first NUL (a full field has none).
template <std::size_t N>
std::string_view text_of(const std::array<char, N>& field) {
  // A field filled to its last byte has no NUL; find then returns end() and the whole array is the
  // text.
  const auto* end = std::find(field.begin(), field.end(), '\0');
  return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

// The Modbus fields are sent only in the Modbus mode.
bool shown(const GatewayStatus& status, std::string_view name) {
  // rfind(prefix, 0) == 0 tests for the prefix, so a field without it is always shown.
  return name.rfind("modbus_", 0) != 0 || text_of(status.mode) == "modbus-tcp";
}

// Appends to a fixed buffer; once something does not fit, it stays failed.
class Writer {
 public:
  explicit Writer(std::span<char> out) : out_(out) {}

  void put(std::string_view text) {
    // The size is checked against the room left. ok_ stays false, so a later, shorter piece is
    // never appended after the gap, and done() gives 0.
    if (!ok_ || text.size() > out_.size() - len_) {
      ok_ = false;
      return;
    }
    std::copy(text.begin(), text.end(), out_.begin() + static_cast<std::ptrdiff_t>(len_));
    len_ += text.size();
  }
  template <class Number>
  void number(Number value) {
    // 24 characters hold any 64-bit integer: at most 20 digits, or 19 digits and a sign. to_chars
    // cannot run out of room here.
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    put({digits.data(), static_cast<std::size_t>(result.ptr - digits.data())});
  }
  // The length written, or 0 when something did not fit.
  [[nodiscard]] std::size_t done() const { return ok_ ? len_ : 0; }

 private:
  std::span<char> out_;
  std::size_t len_ = 0;
  bool ok_ = true;
};

// A JSON string: quotes, backslashes and control characters escaped.
void put_json_string(Writer& w, std::string_view text) {
  w.put("\"");
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      const std::array<char, 2> escaped{'\\', c};
      w.put({escaped.data(), escaped.size()});
    } else if (static_cast<unsigned char>(c) < 0x20) {
      std::array<char, 8> escaped{};
      (void)std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
      w.put({escaped.data(), 6});
    } else {
      w.put({&c, 1});
    }
  }
  w.put("\"");
}

template <class Number>
bool read_number(std::string_view text, Number& value) {
  // The value is read into a temporary, so the field keeps its value when the text is empty, has
  // trailing characters ("12x") or is out of range; "-1" fails for an unsigned field.
  Number read{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), read);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || text.empty()) {
    return false;
  }
  value = read;
  return true;
}

}  // namespace

StatusRequest parse_status_request(std::string_view received) {
  // Without a newline, fewer than 16 bytes may still become a request; at 16 or more the request
  // is unknown.
  const std::size_t newline = received.find('\n');
  if (newline == std::string_view::npos) {
    return received.size() < status_request_max ? StatusRequest::partial : StatusRequest::unknown;
  }
  // Views by pointer and length: substr's range check would link the C++
  // library's exception code (and with it a non-LFS open on the 32-bit target).
  std::string_view line{received.data(), newline};
  // Only one trailing CR is removed; any other extra character, such as a blank, makes the line
  // unknown.
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);  // a client that ends its lines as a terminal does
  }
  if (line == "status") {
    return StatusRequest::status;
  }
  if (line == "restart") {
    return StatusRequest::restart;
  }
  return StatusRequest::unknown;
}

void set_status_text(std::span<char> field, std::string_view text) {
  if (field.empty()) {
    return;
  }
  // n leaves a byte for the NUL; the rest is filled with NULs so no earlier text remains. An empty
  // span is left as it is.
  const std::size_t n = std::min(text.size(), field.size() - 1);
  std::transform(
      text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), field.begin(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c; });
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), '\0');
}

std::size_t format_status_lines(const GatewayStatus& status, std::span<char> out) {
  Writer w{out};
  each_field(status, [&w, &status](std::string_view name, const auto& value) {
    if (!shown(status, name)) {
      return;
    }
    w.put(name);
    w.put("=");
    if constexpr (is_text<decltype(value)>) {
      w.put(text_of(value));
    } else {
      w.number(value);
    }
    w.put("\n");
  });
  return w.done();
}

bool parse_status_lines(std::string_view text, GatewayStatus& status) {
  // Parsing starts from the defaults, so a line an older daemon does not send keeps its default
  // (packet_end_ms 100); status changes only when everything read.
  GatewayStatus read;
  bool ok = true;
  while (!text.empty() && ok) {
    const std::size_t end = text.find('\n');
    // When no newline is left the rest is the last line, so a final newline is optional; min turns
    // npos into the rest's size.
    const std::string_view line{text.data(), std::min(end, text.size())};
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    // Any line without '=' fails the whole parse, an empty line in the middle included.
    if (equals == std::string_view::npos) {
      ok = false;
      break;
    }
    const std::string_view name{line.data(), equals};
    // The value is everything after the first '=', so a value may itself hold '='.
    const std::string_view value{line.data() + equals + 1, line.size() - equals - 1};
    // A name that matches no field is skipped; a name given twice keeps its last value.
    each_field(read, [&](std::string_view field_name, auto& field) {
      if (field_name != name) {
        return;
      }
      if constexpr (is_text<decltype(field)>) {
        set_status_text(field, value);
      } else {
        // ok && stops reading once a number has failed.
        ok = ok && read_number(value, field);
      }
    });
  }
  // mode and state are the fields a reply must have.
  if (!ok || read.mode[0] == '\0' || read.state[0] == '\0') {
    return false;
  }
  status = read;
  return true;
}

std::size_t status_json(const GatewayStatus& status, std::span<char> out) {
  Writer w{out};
  // The first shown field (mode is never hidden) opens the object; each later one is preceded by a
  // comma.
  const char* separator = "{";
  each_field(status, [&](std::string_view name, const auto& value) {
    if (!shown(status, name)) {
      return;
    }
    w.put(separator);
    separator = ",";
    put_json_string(w, name);
    w.put(":");
    if constexpr (is_text<decltype(value)>) {
      put_json_string(w, text_of(value));
    } else {
      w.number(value);
    }
  });
  w.put("}");
  return w.done();
}

}  // namespace gatestatus
