// Comparison without regard to case of the words HTTP treats so (media types,
// host names, Sec-Fetch-Site values): ASCII letters only, whatever the
// locale, as the protocol means.
#pragma once

#include <cstddef>
#include <string_view>

namespace webform {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool same_text_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace webform
