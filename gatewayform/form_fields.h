// The fields of a submitted form: the "name=value&..." text of an
// application/x-www-form-urlencoded body, as a browser encodes it.
#pragma once

#include <span>
#include <string_view>

namespace gatewayform {

enum class FieldRead {
  missing,   // the form has no field of that name
  found,     // decoded into the caller's buffer
  unusable,  // a value that cannot be a setting: a zero byte, or too long for the buffer
};

// Finds the first field named exactly `name` and decodes its value ("+" a
// blank, "%XX" the byte XX; a "%" not followed by two hex digits stays as it
// is) into `out`, with an ending zero.
FieldRead form_field(std::string_view form, std::string_view name, std::span<char> out);

}  // namespace gatewayform
