// The head of every reply of the web interface's CGI programs: the status
// (first, where BusyBox httpd looks for it), the type, and that no browser or
// proxy keeps a copy (a reply may hold settings, and a cached one would show
// stale values after a save).
#pragma once

#include <string_view>

namespace webform {

class CgiOutput;

enum class ReplyStatus {
  ok,
  bad_request,   // 400: not a request of the device's pages, nothing to store
  forbidden,     // 403: sent by a page that may not change the device
  wrong_method,  // 405: a change asked by GET, or a method not served
  failed,        // 500: the settings file could not be written
  bad_gateway,   // 502: the gateway did not take a request
};

inline constexpr std::string_view html_type = "text/html; charset=utf-8";
inline constexpr std::string_view json_type = "application/json";

// Writes "Status: ..." (none for 200; "Allow:" with a 405), "Content-Type:",
// "Cache-Control: no-store", "X-Content-Type-Options: nosniff" and the empty
// line that ends the head.
void write_reply_head(CgiOutput& out, ReplyStatus status, std::string_view content_type);

}  // namespace webform
