// A value of a settings section read as a number: blanks around it allowed,
// decimal digits only (no sign, no spaces inside). Shared by the sections
// with key tables ("[Link]", "[Modbus]").
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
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
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only; false for anything else, and for values past 9 digits'
// worth of range (no value of a section comes near it).
constexpr bool read_settings_number(std::string_view text, uint32_t& value) {
  if (text.size() > 9 || !all_digits(text)) {
    return false;
  }
  value = std::accumulate(text.begin(), text.end(), uint32_t{0}, [](uint32_t number, char c) {
    return number * 10 + static_cast<uint32_t>(c - '0');
  });
  return true;
}

}  // namespace basics
