#include "form_fields.h"

#include <cstddef>

namespace gatewayform {
namespace {

int hex_digit(char c) {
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

FieldRead decode(std::string_view raw, std::span<char> out) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
               hex_digit(raw[i + 2]) >= 0) {
      c = static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    }
    // One byte stays free for the ending zero.
    if (c == '\0' || at + 1 >= out.size()) {
      return FieldRead::unusable;
    }
    out[at++] = c;
  }
  if (out.empty()) {
    return FieldRead::unusable;
  }
  out[at] = '\0';
  return FieldRead::found;
}

}  // namespace

FieldRead form_field(std::string_view form, std::string_view name, std::span<char> out) {
  while (!form.empty()) {
    const std::size_t end = form.find('&');
    const std::string_view pair = form.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1),
                    out);
    }
    if (end == std::string_view::npos) {
      break;
    }
    form.remove_prefix(end + 1);
  }
  return FieldRead::missing;
}

}  // namespace gatewayform
