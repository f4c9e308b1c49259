// A value of a settings section read as a number: blanks around it allowed,
// decimal digits only (no sign, no spaces inside). Shared by the sections
// with key tables ("[Link]", "[Modbus]").
#pragma once

#include <cstdint>
#include <string_view>

namespace basics {

constexpr std::string_view without_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return !text.empty();
}

// Digits only; false for anything else, and for values past 9 digits'
// worth of range (no value of a section comes near it).
constexpr bool read_settings_number(std::string_view text, uint32_t& value) {
  if (text.size() > 9 || !all_digits(text)) {
    return false;
  }
  uint32_t number = 0;
  for (const char c : text) {
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  value = number;
  return true;
}

}  // namespace basics
