// Frames written as hex text in the tables, e.g. "11 03 00 6B 00 03 76 87".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> hex_bytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    i += 2;
  }
  return bytes;
}
