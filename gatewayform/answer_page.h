// The page a submission gets back: the CGI header, the device's page header
// file, what happened in a few lines, and the page footer file. A page
// without a header file still says what happened.
#pragma once

#include <span>
#include <string_view>

#include "cgi_output.h"
#include "ini_writer.h"
#include "settings_check.h"

namespace gatewayform {

using webform::CgiOutput;

enum class Answer {
  saved,            // the settings are stored; the gateway takes them when it restarts
  refused,          // values the gateway would not read as meant: `problems` says which
  not_written,      // the settings file could not be written: `detail` says why
  restarting,       // the gateway was asked to restart and ends now
  not_running,      // there is no gateway to restart
  restart_refused,  // the gateway did not take the request
  refused_sender,   // a page that may not change the device: `detail` says why
  use_post,         // settings or a restart asked by GET: a POST does it
  bad_request,      // a body that is not a form of ours, a GET of something else
  wrong_method,
};

struct AnswerText {
  Answer answer = Answer::bad_request;
  const gatesettings::Findings* problems = nullptr;  // for refused
  // For saved: the record stored (empty: the record was left as it was),
  // for not_written and refused_sender: why.
  std::string_view detail;
  // For saved: the settings partition is missing, so the save lasts only
  // until power-off and the page says so.
  bool until_power_off = false;
  // For saved: the keys of other sections stored ([Link]).
  std::span<const ini::Entry> keys{};
};

// Where the page files are.
struct PageFiles {
  const char* header;
  const char* footer;
};

void write_answer_page(CgiOutput& out, const PageFiles& files, const AnswerText& text);

// The reply to a HEAD request: the header of an HTML page and nothing else.
void write_html_header(CgiOutput& out);

}  // namespace gatewayform
