// The body of a POST submission: the device's pages send their fields as
// application/x-www-form-urlencoded, the same "key=value&..." text a query
// string holds, so that no setting, a pre-shared key least of all, travels in
// a URL (where it lands in access logs, the browser's history and the next
// page's Referer). Shared by the web interface's CGI programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace webform {

// The largest body taken: every IPsec key with the longest value tunnelform
// keeps (1023 raw bytes) and its "key=" and "&" fit.
inline constexpr std::size_t body_size = 16384;

// How long the body may take to arrive once the program runs; a client that
// stalls halfway gets a failed store instead of a process that waits for ever.
inline constexpr std::chrono::seconds body_limit{30};

enum class BodyUse {
  none,     // no body to read: the settings come from the query string
  form,     // read `length` bytes of form text
  refused,  // a body that cannot be a form of ours: nothing is stored
};

struct BodyPlan {
  BodyUse use = BodyUse::none;
  std::size_t length = 0;
};

// What to do with the request body, from REQUEST_METHOD, CONTENT_TYPE and
// CONTENT_LENGTH (nullptr when unset). Only a POST has a body of ours; one
// without a body (no or zero CONTENT_LENGTH) is read from its query string as
// before. A body of another type (a multipart form), a length that is not a
// plain decimal number or is over body_size, is refused.
BodyPlan plan_body(const char* method, const char* content_type, const char* content_length);

// Reads exactly out.size() bytes from fd, waiting at most until `deadline`.
// False when the input ends early (closed standard input, a client gone), on
// a read error, or when the deadline passes.
bool read_body(int fd, std::span<char> out, std::chrono::steady_clock::time_point deadline);

}  // namespace webform
