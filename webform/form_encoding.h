// The byte-level rules of application/x-www-form-urlencoded text, as a
// browser encodes a form: "+" stands for a blank and "%XX" with two hex
// digits for the byte XX. What a CGI program then accepts in a value (zero
// bytes, control characters, lengths) is its own business.
#pragma once

#include <cstddef>
#include <string_view>

namespace webform {

// The value of one hex digit, or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The decoded byte that starts at raw[at], moving `at` onto the last raw
// character it took: "+" is a blank, "%XX" with two hex digits is the byte XX,
// anything else (a "%" without two hex digits after it too) is itself.
constexpr char decode_form_byte(std::string_view raw, std::size_t& at) {
  const char c = raw[at];
  if (c == '+') {
    return ' ';
  }
  if (c == '%' && at + 2 < raw.size() && hex_digit(raw[at + 1]) >= 0 &&
      hex_digit(raw[at + 2]) >= 0) {
    const char byte = static_cast<char>(hex_digit(raw[at + 1]) * 16 + hex_digit(raw[at + 2]));
    at += 2;
    return byte;
  }
  return c;
}

}  // namespace webform
