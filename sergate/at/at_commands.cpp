/*
 * Builds the byte-level pieces of an AT reply and the cleaned input line. terminator_for_class
 * picks the two-byte line ending, append_result_code composes a result code in a local scratch
 * array and then copies it to the caller's reply at offset `len`, and arrange_input replays
 * backspaces into two parallel buffers, one upper-cased for matching and one with case kept.
 */
#include "at_commands.h"

#include <cstring>

#include "ascii_case.h"

namespace {

constexpr uint8_t cr = '\r';
constexpr uint8_t lf = '\n';
constexpr uint8_t backspace = 0x08;

}  // namespace

Terminator terminator_for_class(int line_class) {
  if (line_class == 1 || line_class == 2) {
    return Terminator{{cr, lf}};
  }
  // Every class other than 1 or 2, out-of-range ones included, gets LF CR.
  return Terminator{{lf, cr}};
}

int append_result_code(std::span<uint8_t> reply, std::size_t len, const Terminator& t,
                       uint16_t quiet, uint16_t visible, bool error) {
  std::array<uint8_t, max_result_code> code{};
  std::size_t count = 0;
  auto put = [&](std::span<const uint8_t> bytes) {
    std::memcpy(code.data() + count, bytes.data(), bytes.size());
    count += bytes.size();
  };
  // Quiet wins over visible: 0 is returned, which a caller adding it to its length treats as
  // nothing appended.
  if (quiet != 0) {
    return 0;
  }
  if (visible != 0) {
    const std::string_view word = error ? "ERROR" : "OK";
    put(t.view());
    put({reinterpret_cast<const uint8_t*>(word.data()), word.size()});
    put(t.view());
  } else {
    // Numeric form, e.g. an error gives CR '1' CR, three bytes.
    const std::array<uint8_t, 3> digit{cr, static_cast<uint8_t>(error ? '1' : '0'), cr};
    put(digit);
  }
  // The first test keeps the subtraction from wrapping when `len` is already past the end.
  if (len > reply.size() || reply.size() - len < count) {
    return -1;
  }
  std::memcpy(reply.data() + len, code.data(), count);
  return static_cast<int>(count);
}

uint32_t arrange_input(std::span<const uint8_t> line, LineBuffer& upper_case_buf,
                       LineBuffer& arrange_buf) {
  upper_case_buf = LineBuffer{};
  arrange_buf = LineBuffer{};
  uint32_t len = 0;
  for (const uint8_t c : line) {
    // A backspace with nothing before it is dropped; otherwise the removed byte is zeroed in both
    // buffers so they stay NUL-terminated.
    if (c == backspace) {
      if (len > 0) {
        --len;
        upper_case_buf.data[len] = 0;
        arrange_buf.data[len] = 0;
      }
      continue;
    }
    // Keep one byte free so the buffers stay NUL-terminated.
    if (len + 1 >= upper_case_buf.data.size()) {
      // Once full, further characters are dropped, but a later backspace still frees a place for
      // the next one.
      continue;
    }
    // Upper-casing that does not depend on the locale: only ASCII letters change.
    upper_case_buf.data[len] = static_cast<uint8_t>(basics::ascii_upper(static_cast<char>(c)));
    arrange_buf.data[len] = c;
    ++len;
  }
  upper_case_buf.len = len;
  arrange_buf.len = len;
  return len;
}
