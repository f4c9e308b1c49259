// Text that the web interface's CGI programs put inside a JSON string.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace webform {

// Writes `value` as the inside of a JSON string into `out`: quote, backslash
// and control characters escaped, and "<", ">", "&" too, so the text cannot
// close a script or a tag wherever it lands. `out` must hold 6 bytes per
// input byte. Returns the length written.
std::size_t escape_json(std::string_view value, std::span<char> out);

}  // namespace webform
