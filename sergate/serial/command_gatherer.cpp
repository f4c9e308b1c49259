/*
 * Builds AT command lines from serial chunks: each chunk is capped, loses a leading BS when echo
 * is on, is checked for the +++ escape and appended. A line not starting with A is dropped, and a
 * chunk that would follow A with anything but T is taken back unless it ends the line. The last
 * two gathered bytes then class the terminator.
 */
#include "command_gatherer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t cr = '\r';
constexpr uint8_t lf = '\n';
constexpr uint8_t backspace = 0x08;

bool is_line_end(uint8_t c) { return c == cr || c == lf; }

void append(LineBuffer& buffer, std::span<const uint8_t> bytes) {
  // Example: 4090 bytes held plus a 10-byte chunk exceed 4095, so the held bytes are discarded and
  // the chunk starts a new line.
  if (buffer.len + bytes.size() > max_gathered) {
    clear_line(buffer);  // an overlong line is dropped, not cut
  }
  std::memcpy(buffer.data.data() + buffer.len, bytes.data(), bytes.size());
  buffer.len += static_cast<uint32_t>(bytes.size());
}

}  // namespace

void clear_line(LineBuffer& buffer) {
  std::memset(buffer.data.data(), 0, buffer.len);
  buffer.len = 0;
}

int terminator_class(uint8_t before_last, uint8_t last) {
  if (last == cr) {
    return before_last == lf ? 4 : 1;
  }
  if (last == lf) {
    return before_last == cr ? 2 : 3;
  }
  return 0;
}

GatherStep gather_command_chunk(LineBuffer& cmdbuf, std::span<const uint8_t> chunk, bool echo_on) {
  GatherStep step;
  chunk = chunk.first(std::min<std::size_t>(chunk.size(), max_gathered));
  if (chunk.empty()) {
    return step;
  }
  // Checked before the BS is stripped, so a chunk that begins with BS is never an escape.
  const bool escape = chunk.size() >= 3 && chunk[0] == '+' && chunk[1] == '+' && chunk[2] == '+';
  if (echo_on) {
    step.echo_chunk = true;
    if (chunk[0] == backspace) {
      step.echo_erase = true;
      if (cmdbuf.len > 0) {
        cmdbuf.data[--cmdbuf.len] = 0;
      }
      chunk = chunk.subspan(1);
    }
  }
  if (escape) {
    step.escape = true;
    clear_line(cmdbuf);
    return step;
  }
  if (chunk.empty()) {
    return step;
  }
  append(cmdbuf, chunk);

  const uint8_t first = cmdbuf.data[0];
  if (first != 'A' && first != 'a') {
    clear_line(cmdbuf);
    return step;
  }
  const uint8_t last = cmdbuf.data[cmdbuf.len - 1];
  if (cmdbuf.len >= 2 && cmdbuf.data[1] != 'T' && cmdbuf.data[1] != 't') {
    if (is_line_end(last)) {
      clear_line(cmdbuf);
    } else {
      // Take the chunk back out: "A" stays waiting for its "T".
      const uint32_t keep = cmdbuf.len - static_cast<uint32_t>(chunk.size());
      std::memset(cmdbuf.data.data() + keep, 0, cmdbuf.len - keep);
      cmdbuf.len = keep;
    }
    return step;
  }
  // Read from the gathered line rather than the chunk, so "AT\r" followed by a lone "\n" chunk
  // still classes as 2, CR LF.
  const uint8_t before_last = cmdbuf.len >= 2 ? cmdbuf.data[cmdbuf.len - 2] : 0;
  step.line_class = terminator_class(before_last, last);
  return step;
}
