/*
 * Builds timestamped notice lines and sends them to the diagnostic log through ORLUNE_printf.
 */
#include "notices.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "daemon_exports.h"
#include "gateway_state.h"
#include "orlune.h"

int format_notice(const std::tm& when, const char* text, std::span<char> line) {
  if (line.empty()) {
    return 0;
  }
  const int wanted = std::snprintf(
      line.data(), line.size(), "[%02d/%02d/%04d %02d:%02d:%02d] %s\r\n", when.tm_mon + 1,
      when.tm_mday, when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec, text);
  // An encoding failure leaves an empty string and a length of 0.
  if (wanted < 0) {
    line[0] = '\0';
    return 0;
  }
  // The length returned is capped at what fits: a 10-byte line for a 30-character notice holds 9
  // characters and returns 9.
  const auto room = static_cast<int>(line.size()) - 1;
  return wanted < room ? wanted : room;
}

void log_notice(const char* format, ...) {
  // Notices go to the diagnostic log only, and only when verbose is set.
  if (verbose.load() == 0) {
    return;
  }
  std::array<char, notice_line_size> text{};
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (written < 0) {
    text[0] = '\0';
  }

  // When getSystemTime gives null, the zeroed time prints as [01/00/1900 00:00:00].
  std::tm when{};
  if (const std::tm* now = getSystemTime(); now != nullptr) {
    when = *now;
  }
  std::array<char, notice_line_size> line{};
  const int length = format_notice(when, text.data(), line);
  ORLUNE_printf("[%d]%s", length, line.data());
}
