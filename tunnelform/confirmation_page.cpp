/*
 * Turns a request's Outcome into the reply: status_of picks the HTTP status, reason_of picks the
 * sentence under the not-saved line, and write_confirmation_page sends the head, copies the header
 * file, writes the form and copies the footer file. write_head_only sends the same HTML head with
 * status 200.
 */
#include "confirmation_page.h"

#include <sys/stat.h>

#include "cgi_output.h"
#include "daemon_exports.h"
#include "reply_head.h"

namespace tunnelform {
namespace {

// The type the page has always been sent as.
constexpr std::string_view page_type = "text/html";

// bad_body, nothing_to_store and value_refused fall to the default and give bad_request (400).
webform::ReplyStatus status_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::saved:
      return webform::ReplyStatus::ok;
    case Outcome::refused_sender:
      return webform::ReplyStatus::forbidden;
    case Outcome::use_post:
    case Outcome::wrong_method:
      return webform::ReplyStatus::wrong_method;
    case Outcome::not_written:
      return webform::ReplyStatus::failed;
    default:
      return webform::ReplyStatus::bad_request;
  }
}

// refused_sender shows the caller's detail unchanged; saved has no reason and gives an empty view,
// which is never printed since a saved page takes the other branch.
std::string_view reason_of(Outcome outcome, std::string_view detail) {
  switch (outcome) {
    case Outcome::refused_sender:
      return detail;
    case Outcome::use_post:
      return "a GET stores nothing: the settings page sends its settings by POST (from a script: "
             "curl -d)";
    case Outcome::wrong_method:
      return "only GET, HEAD and POST are answered here";
    case Outcome::bad_body:
      return "the request body is not a whole form of the settings page";
    case Outcome::nothing_to_store:
      return "the request held no IPsec setting to store";
    case Outcome::value_refused:
      return "a value is longer than 1023 characters or holds a control character";
    case Outcome::not_written:
      return "the settings file could not be written";
    case Outcome::saved:
      break;
  }
  return {};
}

// -1 when stat fails, e.g. for a missing header file, so the log line still carries a number.
long long size_of(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) {
    return -1;
  }
  return static_cast<long long>(status.st_size);
}

}  // namespace

void write_head_only(int out_fd) {
  webform::CgiOutput out{out_fd};
  webform::write_reply_head(out, webform::ReplyStatus::ok, page_type);
}

void write_confirmation_page(int out_fd, const char* header_path, const char* footer_path,
                             Outcome outcome, std::string_view detail, bool until_power_off) {
  ORLUNE_printf("fstatus.st_size %lld", size_of(header_path));
  webform::CgiOutput out{out_fd};
  webform::write_reply_head(out, status_of(outcome), page_type);
  // A failed header copy ends the reply after the head: no form, reason or footer follows.
  if (!out.file(header_path)) {
    return;
  }
  out.text(form_open);
  if (outcome == Outcome::saved) {
    out.text(saved_line);
    if (until_power_off) {
      out.text(until_power_off_line);
    }
  } else {
    out.text(not_saved_line);
    out.text("Reason: ");
    out.html_text(reason_of(outcome, detail));
    out.text("</br>\n");
  }
  out.text(form_close);
  (void)out.file(footer_path);
}

}  // namespace tunnelform
