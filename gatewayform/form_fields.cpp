#include "form_fields.h"

#include <algorithm>
#include <cstddef>

#include "form_encoding.h"

namespace gatewayform {
namespace {

FieldRead decode(std::string_view raw, std::span<char> out) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = webform::decode_form_byte(raw, i);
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
  // (No substr: its range check would link the C++ library's exception code.)
  while (!form.empty()) {
    const std::size_t end = std::min(form.find('&'), form.size());
    const std::string_view pair{form.data(), end};
    const std::size_t equals = std::min(pair.find('='), pair.size());
    if (std::string_view{pair.data(), equals} == name) {
      const std::size_t value_at = std::min(equals + 1, pair.size());
      return decode({pair.data() + value_at, pair.size() - value_at}, out);
    }
    form.remove_prefix(std::min(end + 1, form.size()));
  }
  return FieldRead::missing;
}

}  // namespace gatewayform
