// The AT interpreter: a line of any bytes and any terminator class, against a
// status record and a version file of any bytes. Input layout:
//   [class: int8][flags][line length: 2 bytes, big-endian][line]
//   [version length][version bytes][status record bytes...]
// flags: bit 0 quiet, bit 1 visible, bit 2 version file unreadable.
// Checked beyond memory safety:
//   - the reply leaves in parts of at most the 4096-byte reply buffer, and is
//     never larger than the line's commands can produce;
//   - echo changes only for the E0/E1 segments the line holds, in their order;
//   - the result code agrees with the return value: at_done ends the reply
//     with OK, an error return of a line with commands carries ERROR, and a
//     line that is empty or not an AT line gets no reply at all;
//   - a work buffer shown in the log is printable text only, and reads back
//     as the bytes it shows (whole bytes and escapes, cut only at the end).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "at_commands.h"
#include "at_interpreter.h"
#include "fuzz_check.h"
#include "log_text.h"

namespace {

int hex_digit(char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - '0'; }

// The escaped text is printable, and undoing the escapes gives back a prefix
// of the bytes: all of them when the room was enough.
void check_escaped(std::span<const uint8_t> bytes, std::size_t room) {
  std::vector<char> out(room);
  const std::string_view text = log_text::escape(bytes, out);
  FUZZ_CHECK(room == 0 || text.size() < room);
  std::vector<uint8_t> back;
  for (std::size_t i = 0; i < text.size(); ++i) {
    FUZZ_CHECK(text[i] >= 0x20 && text[i] < 0x7f);
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        back.size() < bytes.size() && bytes[back.size()] != '\\') {
      back.push_back(static_cast<uint8_t>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3])));
      i += 3;
    } else {
      back.push_back(static_cast<uint8_t>(text[i]));
    }
  }
  FUZZ_CHECK(back.size() <= bytes.size());
  FUZZ_CHECK(std::equal(back.begin(), back.end(), bytes.begin()));
  if (room >= log_text::escaped_size(bytes.size())) {
    FUZZ_CHECK(back.size() == bytes.size());
  }
}

class FuzzDevice final : public AtEnvironment {
 public:
  const StatusRecord& fresh_status() override { return status; }
  int read_version(std::span<char, 128> buffer) override {
    FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));
    std::copy_n(version.begin(), std::min(version.size(), buffer.size()), buffer.begin());
    return version_result;
  }
  void write_reply(std::span<const uint8_t> bytes) override {
    FUZZ_CHECK(!bytes.empty());
    FUZZ_CHECK(bytes.size() <= LineBuffer{}.data.size());
    reply.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void set_echo(int32_t value) override { echo_changes.push_back(value); }
  void print_buf(const char* /*name*/, const LineBuffer& buffer) override {
    FUZZ_CHECK(buffer.len < buffer.data.size());
    const std::span<const uint8_t> bytes{buffer.data.data(), buffer.len};
    check_escaped(bytes, log_text::escaped_size(buffer.len));
    check_escaped(bytes, buffer.len % 97);  // a room too small, cut
  }

  StatusRecord status;
  std::string version;
  int version_result = 0;
  std::string reply;
  std::vector<int32_t> echo_changes;
};

struct Input {
  explicit Input(std::span<const uint8_t> bytes) : rest(bytes) {}
  uint8_t byte() {
    if (rest.empty()) {
      return 0;
    }
    const uint8_t b = rest.front();
    rest = rest.subspan(1);
    return b;
  }
  std::span<const uint8_t> take(std::size_t n) {
    const std::span<const uint8_t> part = rest.first(std::min(n, rest.size()));
    rest = rest.subspan(part.size());
    return part;
  }
  std::span<const uint8_t> rest;
};

// The commands the interpreter would see: the line with backspaces applied,
// upper-cased, cut after "AT" into segments ended by CR or ";". The last,
// unended piece is no segment.
std::vector<std::string> segments_of(std::span<const uint8_t> line) {
  LineBuffer upper;
  LineBuffer arranged;
  const uint32_t len = arrange_input(line, upper, arranged);
  std::vector<std::string> segments;
  std::string current;
  for (uint32_t i = 2; i < len; ++i) {
    const auto c = static_cast<char>(upper.data[i]);
    if (c == '\r' || c == ';') {
      segments.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return segments;
}

bool starts_as_at(std::span<const uint8_t> line, uint32_t& len) {
  LineBuffer upper;
  LineBuffer arranged;
  len = arrange_input(line, upper, arranged);
  return len >= 2 && upper.data[0] == 'A' && upper.data[1] == 'T';
}

std::string code(Terminator t, bool visible, bool error) {
  const std::string term(t.bytes.begin(), t.bytes.end());
  if (visible) {
    return term + (error ? "ERROR" : "OK") + term;
  }
  return error ? "\r1\r" : "\r0\r";
}

// The most one segment can add: up to three table entries match it ("I1", "I"
// and the empty entry), the longest answer being the identification block.
constexpr std::size_t most_per_segment =
    3 * (40 + 2 + 9 + 127 + 2 + 18 + (StatusRecord::size - StatusRecord::firmware_offset) + 2);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input input{{data, size}};
  const auto line_class = static_cast<int8_t>(input.byte());
  const uint8_t flags = input.byte();
  const std::size_t line_len = (std::size_t{input.byte()} << 8) | input.byte();
  // A copy of exactly the line's size, so a read past its end is caught.
  const std::span<const uint8_t> line_bytes = input.take(line_len);
  const std::vector<uint8_t> line(line_bytes.begin(), line_bytes.end());

  FuzzDevice device;
  const std::span<const uint8_t> version = input.take(input.byte());
  device.version.assign(version.begin(), version.end());
  device.version_result = (flags & 4) != 0 ? -1 : static_cast<int>(version.size());
  const std::span<const uint8_t> status = input.take(StatusRecord::size);
  std::copy(status.begin(), status.end(), device.status.bytes.begin());

  const AtSettings settings{static_cast<uint16_t>(flags & 1), static_cast<uint16_t>(flags & 2)};
  const int result = interpret_at_line(line, line_class, settings, device);
  FUZZ_CHECK(result == at_not_interpreted || result == at_done || result == at_empty);

  uint32_t arranged_len = 0;
  const bool at_line = starts_as_at(line, arranged_len);
  const uint32_t shortest = (line_class == 2 || line_class == 4) ? 4 : 3;
  const bool has_commands = at_line && arranged_len > shortest;
  FUZZ_CHECK((result == at_empty) == (arranged_len == 0));

  // Echo follows exactly the E0/E1 segments.
  std::vector<int32_t> expected_echo;
  const std::vector<std::string> segments =
      has_commands ? segments_of(line) : std::vector<std::string>{};
  for (const std::string& s : segments) {
    if (s.starts_with("E0")) {
      expected_echo.push_back(0);
    } else if (s.starts_with("E1")) {
      expected_echo.push_back(1);
    }
  }
  FUZZ_CHECK(device.echo_changes == expected_echo);

  // Size of the reply.
  FUZZ_CHECK(device.reply.size() <= segments.size() * most_per_segment + max_result_code);
  if (!has_commands) {
    FUZZ_CHECK(device.reply.empty());
    FUZZ_CHECK(result != at_done);
    return 0;
  }

  // Result codes.
  if (settings.quiet != 0) {
    return 0;
  }
  const Terminator t = terminator_for_class(line_class);
  if (result == at_done) {
    FUZZ_CHECK(device.reply.ends_with(code(t, settings.visible != 0, false)));
  } else {
    FUZZ_CHECK(device.reply.find(code(t, settings.visible != 0, true)) != std::string::npos);
  }
  return 0;
}
