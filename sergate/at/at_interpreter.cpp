/*
 * Interprets one AT line: arrange_input cleans it, the "AT" prefix is checked, and the rest is cut
 * at CR or ';' into segments. Each segment takes a fresh status snapshot and is matched by prefix
 * against every at_commands entry; each match's action appends its text, or an error code, to a
 * Reply. Reply buffers the bytes and hands them to AtEnvironment::write_reply whenever it fills
 * and once at the end. The result is at_done only when no action failed.
 */
#include "at_interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "at_commands.h"
#include "daemon_exports.h"
#include "log_text.h"

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The reply being composed. It holds 4096 bytes; a longer reply leaves in
// parts, each sent as soon as the next piece would not fit, so nothing is
// dropped.
class Reply {
 public:
  explicit Reply(AtEnvironment& env) : env_(env) {}

  void append(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      // Fills to the buffer size before flushing, e.g. 5000 bytes into an empty 4096-byte buffer
      // leave as 4096, then 904 later.
      if (buffer_.len == buffer_.data.size()) {
        flush();
      }
      const std::size_t room = buffer_.data.size() - buffer_.len;
      const std::size_t n = std::min(room, bytes.size());
      std::memcpy(buffer_.data.data() + buffer_.len, bytes.data(), n);
      buffer_.len += static_cast<uint32_t>(n);
      bytes = bytes.subspan(n);
    }
  }
  void append(std::string_view text) { append(bytes_of(text)); }

  void append_code(const Terminator& t, AtSettings settings, bool error) {
    // Flushing first when fewer than max_result_code bytes remain keeps append_result_code from
    // returning -1 here; clamping at 0 still guards the length.
    if (buffer_.data.size() - buffer_.len < max_result_code) {
      flush();
    }
    const int n =
        append_result_code(buffer_.data, buffer_.len, t, settings.quiet, settings.visible, error);
    buffer_.len += static_cast<uint32_t>(std::max(n, 0));
  }

  void flush() {
    // An empty reply writes nothing to the port.
    if (buffer_.len > 0) {
      env_.write_reply({buffer_.data.data(), buffer_.len});
    }
    buffer_.len = 0;
  }

 private:
  AtEnvironment& env_;
  LineBuffer buffer_;
};

// Entry "I" also matches segment "I1", so "ATI1\r" runs identification twice; the empty last entry
// matches every segment.
bool is_prefix(std::string_view entry, const LineBuffer& segment) {
  return segment.len >= entry.size() &&
         std::memcmp(segment.data.data(), entry.data(), entry.size()) == 0;
}

void append_identification(Reply& reply, const Terminator& t, const StatusRecord& status,
                           AtEnvironment& env) {
  reply.append("Manufacture: HALVERN International Ltd.");
  reply.append(t.view());
  std::array<char, 128> version{};
  const int n = env.read_version(version);
  // The buffer arrives zeroed, so strnlen stops at the file's first NUL or at `used`.
  if (n >= 1) {
    // At most 127 bytes of the file are used, up to its first NUL.
    const std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(n), 127);
    reply.append("Version: ");
    reply.append(std::string_view{version.data(), ::strnlen(version.data(), used)});
    reply.append(t.view());
  }
  reply.append("Wireless Version: ");
  reply.append(status.firmware());
}

// Performs one matched entry's action; false when the action is an error.
bool perform(AtAction action, Reply& reply, const Terminator& t, const StatusRecord& status,
             AtEnvironment& env) {
  // Indexed by the record's sim_state byte; 6 or above fails the segment.
  static constexpr std::array<std::string_view, 6> sim_states{
      "SIM BUSY", "SIM not inserted", "SIM failure", "READY", "SIM PIN", "SIM PUK"};
  std::array<char, 300> line{};
  int n = 0;
  switch (action) {
    case AtAction::echo_off:
      env.set_echo(0);
      return true;
    case AtAction::echo_on:
      env.set_echo(1);
      return true;
    case AtAction::identification:
      append_identification(reply, t, status, env);
      return true;
    case AtAction::operator_line:
      // With technology 0, n stays 0 and only the terminator follows.
      if (status.technology() != 0) {
        const std::string_view name = status.operator_name();
        n = std::snprintf(line.data(), line.size(), "+COPS: 0,0,%.*s,%d",
                          static_cast<int>(name.size()), name.data(), status.technology());
      }
      break;
    case AtAction::registration_line:
      n = std::snprintf(line.data(), line.size(), "+CREG: 0,%d", status.registration());
      break;
    case AtAction::signal_line:
      n = std::snprintf(line.data(), line.size(), "+CSQ: %d,99", status.signal_quality());
      break;
    case AtAction::sim_state_line:
      if (status.sim_state() >= sim_states.size()) {
        return false;
      }
      reply.append(sim_states[status.sim_state()]);
      return true;
    case AtAction::error:
      return false;
    case AtAction::nothing:
      return true;
  }
  if (n > 0) {
    // snprintf returns the untruncated length; clamping to size-1 appends only the bytes written.
    reply.append({line.data(), std::min(static_cast<std::size_t>(n), line.size() - 1)});
  }
  return true;
}

}  // namespace

int interpret_at_line(std::span<const uint8_t> line, int line_class, AtSettings settings,
                      AtEnvironment& env) {
  const Terminator t = terminator_for_class(line_class);
  LineBuffer upper_case_buf;
  LineBuffer arrange_buf;
  if (arrange_input(line, upper_case_buf, arrange_buf) == 0) {
    return at_empty;
  }
  // Starts nonzero so a line that is not AT, or too short, ends as at_not_interpreted.
  int errors = 3;
  if (upper_case_buf.len < 2 || upper_case_buf.data[0] != 'A' || upper_case_buf.data[1] != 'T') {
    ORLUNE_printf("nret_parse %d", errors);
    return at_not_interpreted;
  }
  env.print_buf("upper_case_buf", upper_case_buf);
  env.print_buf("arrange_buf", arrange_buf);

  // "AT" and its terminator alone get no reply.
  const uint32_t shortest = (line_class == 2 || line_class == 4) ? 4 : 3;
  Reply reply{env};
  if (upper_case_buf.len > shortest) {
    errors = 0;
    int segments = 0;
    LineBuffer segment;
    // Starting at 2 skips "AT". Bytes after the last CR or ';' form no segment.
    for (uint32_t i = 2; i < upper_case_buf.len; ++i) {
      const uint8_t c = upper_case_buf.data[i];
      if (c != '\r' && c != ';') {
        // The segment cannot outgrow its buffer: it is never longer than upper_case_buf, of the
        // same type.
        segment.data[segment.len++] = c;
        continue;
      }
      ++segments;
      env.print_buf("bufGet", segment);
      const StatusRecord& status = env.fresh_status();
      for (const AtCommand& command : at_commands) {
        if (!is_prefix(command.text, segment)) {
          continue;
        }
        // The segment is serial input: shown escaped, so that it cannot
        // break the line or forge lines of its own.
        std::array<char, 4096> shown{};  // the longest log line
        const std::string_view text = log_text::escape({segment.data.data(), segment.len}, shown);
        ORLUNE_printf("ncnt_cmd %d, nret_compare %d, %.*s, %.*s, %d", segments, 0,
                      static_cast<int>(text.size()), text.data(),
                      static_cast<int>(command.text.size()), command.text.data(),
                      static_cast<int>(command.text.size()));
        // Success ends the entry's output with a terminator; failure appends an ERROR code
        // instead, so one segment can collect several.
        if (perform(command.action, reply, t, status, env)) {
          reply.append(t.view());
        } else {
          ++errors;
          reply.append_code(t, settings, true);
        }
      }
      // Cleared so the next segment starts empty.
      std::memset(segment.data.data(), 0, segment.len);
      segment.len = 0;
    }
    // One final OK only when no action failed.
    if (errors == 0) {
      reply.append_code(t, settings, false);
    }
  }
  // Sends whatever is still buffered.
  reply.flush();
  ORLUNE_printf("nret_parse %d", errors);
  return errors == 0 ? at_done : at_not_interpreted;
}
