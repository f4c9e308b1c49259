/*
 * Builds the reply head from fixed text: status_lines picks the Status line, adding Allow to a
 * 405, and write_reply_head follows it with the type and the caching headers.
 */
#include "reply_head.h"

#include "cgi_output.h"

namespace webform {
namespace {

std::string_view status_lines(ReplyStatus status) {
  switch (status) {
    case ReplyStatus::bad_request:
      return "Status: 400 Bad Request\n";
    case ReplyStatus::forbidden:
      return "Status: 403 Forbidden\n";
    case ReplyStatus::wrong_method:
      return "Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n";
    case ReplyStatus::failed:
      return "Status: 500 Internal Server Error\n";
    case ReplyStatus::bad_gateway:
      return "Status: 502 Bad Gateway\n";
    case ReplyStatus::ok:
      break;
  }
  // ok lands here with no Status line, since a CGI reply that has none is taken as 200.
  return "";
}

}  // namespace

void write_reply_head(CgiOutput& out, ReplyStatus status, std::string_view content_type) {
  out.text(status_lines(status));
  out.text("Content-Type: ");
  out.text(content_type);
  // The second newline is the empty line that ends the head; whatever is written next is the body.
  out.text("\nCache-Control: no-store\nX-Content-Type-Options: nosniff\n\n");
}

}  // namespace webform
