/*
 * Form parameters are found by exact name, the first match winning, and decoded into a fixed
 * buffer; get_query_value joins the two and turns their failures into value_missing or
 * value_refused.
 */
#include "query_string.h"

#include <algorithm>

#include "form_encoding.h"

namespace tunnelform {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The first n characters (all of them when n is npos or past the end).
std::string_view head(std::string_view text, std::size_t n) {
  return {text.data(), std::min(n, text.size())};
}

}  // namespace

std::optional<std::string_view> find_query_param(std::string_view query, std::string_view key) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view param = head(query, amp);
    const std::size_t eq = param.find('=');
    // Example: key "aggrm" in "rip&aggrm=1": "rip" does not match, the query drops "rip&", then
    // "aggrm=1" matches with eq 5 and gives "1".
    if (head(param, eq) == key) {
      if (eq == std::string_view::npos) {
        return std::nullopt;
      }
      std::string_view value = param;
      value.remove_prefix(eq + 1);
      return value;
    }
    if (amp == std::string_view::npos) {
      return std::nullopt;
    }
    query.remove_prefix(amp + 1);
  }
}

int32_t decode_form_value(std::string_view raw, std::span<char> out) {
  if (out.empty()) {
    return -1;
  }
  out[0] = '\0';
  // Checked on the raw length, since decoding never lengthens: 1023 raw bytes fit a 1024 buffer
  // with the zero, 1024 are refused.
  if (raw.size() >= out.size()) {
    return -1;
  }
  std::size_t len = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = webform::decode_form_byte(raw, i);
    if (is_control(static_cast<unsigned char>(c))) {
      // Clears what was written so far, so a refused value leaves no partial text behind.
      std::fill_n(out.begin(), len, '\0');
      return -1;
    }
    out[len++] = c;
  }
  out[len] = '\0';
  return static_cast<int32_t>(len);
}

int32_t get_query_value(std::string_view query, std::string_view key,
                        std::span<char, value_size> value) {
  value[0] = '\0';
  const std::optional<std::string_view> raw = find_query_param(query, key);
  if (!raw) {
    return value_missing;
  }
  const int32_t length = decode_form_value(*raw, value);
  return length < 0 ? value_refused : length;
}

}  // namespace tunnelform
