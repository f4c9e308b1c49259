/*
 * Reads a number the way atoi does, but only within the given view: C whitespace is skipped, one
 * sign is taken, and digits are added up in 64 bits with the magnitude capped at 2^31, so overflow
 * cannot happen before the value is narrowed to int32.
 */
#include "decimal_text.h"

#include <limits>

int32_t decimal_prefix(std::string_view text) {
  std::size_t at = 0;
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (at < text.size() && is_blank(text[at])) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // One past the largest magnitude is enough to know the value saturates.
  constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) {
      magnitude = limit;
    }
    ++at;
  }
  // Negating the cap gives exactly the int32 minimum: "-99999999999" reads as -2147483648, and
  // "99999999999" as 2147483647.
  if (negative) {
    return static_cast<int32_t>(-magnitude);
  }
  return magnitude >= limit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}
