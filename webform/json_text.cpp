#include "json_text.h"

namespace webform {

std::size_t escape_json(std::string_view value, std::span<char> out) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::size_t at = 0;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out[at++] = '\\';
      out[at++] = c;
    } else if (byte < 0x20 || byte == 0x7f || c == '<' || c == '>' || c == '&') {
      for (const char e : {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0f]}) {
        out[at++] = e;
      }
    } else {
      out[at++] = c;
    }
  }
  return at;
}

}  // namespace webform
