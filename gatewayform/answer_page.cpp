/*
 * Writes the HTML reply to a submission. The reply head carries the HTTP status mapped from the
 * Answer, then comes the page header file or a fallback head, then a body chosen by the answer,
 * and then the footer file or fallback links. A save's body lists the record and the other
 * sections' keys, and offers a form that posts a restart request back to this same program.
 */
#include "answer_page.h"

#include <cstddef>

#include "cgi_output.h"
#include "reply_head.h"

namespace gatewayform {
namespace {

// The HTTP status an answer carries.
webform::ReplyStatus reply_status(Answer answer) {
  switch (answer) {
    case Answer::refused_sender:
      return webform::ReplyStatus::forbidden;
    case Answer::bad_request:
      return webform::ReplyStatus::bad_request;
    case Answer::use_post:
    case Answer::wrong_method:
      return webform::ReplyStatus::wrong_method;
    case Answer::not_written:
      return webform::ReplyStatus::failed;
    case Answer::restart_refused:
      return webform::ReplyStatus::bad_gateway;
    // saved, refused, restarting and not_running all get 200; a refused form is still answered as
    // a page.
    default:
      return webform::ReplyStatus::ok;
  }
}

// Posts action=restart to gatewayform, which main reads as a restart submission rather than a
// settings form.
constexpr std::string_view restart_form =
    "<form action=\"/cgi-bin/gatewayform\" method=\"POST\">\n"
    "<input type=\"hidden\" name=\"action\" value=\"restart\">\n"
    "<input type=\"submit\" id=\"restart\" value=\"Restart the gateway\">\n"
    "</form>\n";

// What a save stored: the record, each other section's keys, or that
// nothing differed from the file. The first line is the page's result.
void write_stored(CgiOutput& out, const AnswerText& text) {
  // Exactly one paragraph carries id="result": the record's if there is one, else the first
  // section's, else the "nothing differed" line.
  std::string_view id = " id=\"result\"";
  if (!text.detail.empty()) {
    out.text("<p id=\"result\">The Serial settings are stored: <code>");
    out.html_text(text.detail);
    out.text("</code></p>\n");
    id = {};
  }
  std::string_view section;
  // Keys are expected grouped by section; a paragraph opens each time the section changes, so keys
  // of one section that are not adjacent would get two paragraphs.
  for (const ini::Entry& entry : text.keys) {
    if (entry.section != section) {
      // The first paragraph only opens; each later one closes the one before it.
      out.text(section.empty() ? "<p" : "</p>\n<p");
      out.text(id);
      id = {};
      out.text(">Stored in [");
      out.html_text(entry.section);
      out.text("]:");
      section = entry.section;
    }
    out.text(" <code>");
    out.html_text(entry.key);
    out.text("=");
    out.html_text(entry.value);
    out.text("</code>");
  }
  // Closes the last section paragraph, which the loop leaves open.
  if (!section.empty()) {
    out.text("</p>\n");
  }
  if (text.detail.empty() && text.keys.empty()) {
    out.text(
        "<p id=\"result\">Nothing differed from the stored settings: the settings file was "
        "left as it was.</p>\n");
  }
}

void write_body(CgiOutput& out, const AnswerText& text) {
  switch (text.answer) {
    case Answer::saved:
      write_stored(out, text);
      if (text.until_power_off) {
        out.text(
            "<p id=\"not-kept\"><strong>Stored until power-off only:</strong> the settings "
            "partition (/media/realroot) is not mounted, so these settings are lost when the "
            "device is switched off or restarted.</p>\n");
      }
      out.text("<p>The gateway takes the new settings when it restarts.</p>\n");
      out.text(restart_form);
      break;
    case Answer::refused:
      out.text("<p id=\"result\">The Serial settings were not stored:</p>\n<ul>\n");
      // A missing problems list gives an empty list, not a fault.
      for (std::size_t i = 0; text.problems != nullptr && i < text.problems->count(); ++i) {
        out.text("<li>");
        out.html_text((*text.problems)[i].view());
        out.text("</li>\n");
      }
      out.text("</ul>\n<p>Nothing was changed.</p>\n");
      break;
    case Answer::not_written:
      out.text("<p id=\"result\">The settings file could not be written: ");
      out.html_text(text.detail);
      out.text(". Nothing was changed.</p>\n");
      break;
    case Answer::restarting:
      out.text(
          "<p id=\"result\">The gateway is restarting with the stored settings. A connected "
          "client is disconnected and must connect again.</p>\n");
      break;
    case Answer::not_running:
      out.text(
          "<p id=\"result\">The gateway is not running, so there is nothing to restart. Its "
          "supervisor starts it with the stored settings.</p>\n");
      break;
    case Answer::restart_refused:
      out.text("<p id=\"result\">The gateway did not take the restart request.</p>\n");
      break;
    case Answer::refused_sender:
      out.text("<p id=\"result\">Refused: ");
      out.html_text(text.detail);
      out.text(". Nothing was changed.</p>\n");
      break;
    case Answer::use_post:
      out.text(
          "<p id=\"result\">Nothing was changed: settings are stored and the gateway restarted "
          "only by a POST, as the Serial page sends it (from a script: <code>curl -d "
          "port=4001 ...</code>).</p>\n");
      break;
    case Answer::bad_request:
      out.text("<p id=\"result\">Not a request of the device's pages. Nothing was changed.</p>\n");
      break;
    case Answer::wrong_method:
      out.text("<p id=\"result\">Only GET and POST are answered here.</p>\n");
      break;
  }
}

}  // namespace

void write_html_header(CgiOutput& out) {
  webform::write_reply_head(out, webform::ReplyStatus::ok, webform::html_type);
}

void write_answer_page(CgiOutput& out, const PageFiles& files, const AnswerText& text) {
  // The head goes out before any body text, with a status that follows the answer, not whether the
  // files are found.
  webform::write_reply_head(out, reply_status(text.answer), webform::html_type);
  // When the header file is not sent, a minimal document head stands in, so the page still says
  // what happened.
  if (!out.file(files.header)) {
    out.text(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Gateway</title></head>"
        "<body>\n");
  }
  write_body(out, text);
  // The footer file leads on to the interface's pages.
  if (!out.file(files.footer)) {
    out.text(
        "<p><a href=\"/config/status.html\">Gateway status</a> | "
        "<a href=\"/config/serial.html\">Serial settings</a></p>\n</body></html>\n");
  }
}

}  // namespace gatewayform
