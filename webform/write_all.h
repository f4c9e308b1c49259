// Writing a CGI program's reply to standard output, which the web server
// may stop taking at any time (the client went away).
#pragma once

#include <string_view>

namespace webform {

// Writes all of `text` to fd, again after an interrupting signal. False when
// the descriptor stops taking it (an error, or nothing written).
bool write_all(int fd, std::string_view text);

}  // namespace webform
