// gatewayform: the CGI program behind the web interface's Status and Serial
// settings pages. The web server runs it once per request:
//   GET ?status  what sergate is doing, as JSON (asked on its status socket)
//   GET ?serial  the stored Serial settings, as JSON
//   POST         the Serial settings form: checked and stored as
//                `gateconf set serial` and `gateconf set link` store them; or
//                action=restart: sergate is asked to end so that its
//                supervisor starts it again
// Nothing changes but on a POST with its fields in the body, from a script or
// from the device's own page (see webform/request_origin.h); another site's
// page is refused, reads included.
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "answer_page.h"
#include "cgi_output.h"
#include "device_names.h"
#include "device_path.h"
#include "page_save.h"
#include "request_body.h"
#include "request_origin.h"
#include "request_route.h"
#include "serial_form.h"
#include "settings_disk.h"
#include "settings_write.h"
#include "standard_streams.h"
#include "status_client.h"
#include "status_reply.h"

namespace {

constexpr const char* settings_file = "/media/realroot/nvram.ini";

// NOLINTBEGIN(concurrency-mt-unsafe): one thread
const char* env(const char* name) { return std::getenv(name); }
// NOLINTEND(concurrency-mt-unsafe)

webform::Sender request_sender() {
  const webform::RequestOrigin request{env("HTTP_SEC_FETCH_SITE"), env("HTTP_SEC_FETCH_MODE"),
                                       env("HTTP_ORIGIN"),         env("HTTP_REFERER"),
                                       env("HTTP_HOST"),           env("HTTPS")};
  const device::Path path{settings_file};
  std::array<char, 512> names{};
  webform::read_device_names(path.ok() ? path.c_str() : nullptr, names);
  return webform::judge_sender(request, names.data());
}

void say(const char* text) { (void)std::fprintf(stderr, "gatewayform: %s\n", text); }

gatewayform::Answer restart_answer(gatestatus::StatusResult result) {
  switch (result) {
    case gatestatus::StatusResult::ok:
      return gatewayform::Answer::restarting;
    case gatestatus::StatusResult::not_running:
      return gatewayform::Answer::not_running;
    default:
      return gatewayform::Answer::restart_refused;
  }
}

// The Serial page's form: each part composed and checked by gateconf's code,
// then written as one update of the file, its lock taken.
void save_page(gatewayform::CgiOutput& out, const gatewayform::PageFiles& files,
               std::string_view form) {
  const device::Path path{settings_file};
  gatesettings::SettingsText settings;
  gatesettings::read_settings(path.c_str(), settings);
  gatewayform::PageChange change;
  gatesettings::Findings problems;
  if (!path.ok()) {
    problems.add().add("the settings file's path under DEVICE_ROOT is too long");
  } else if (settings.read_error != 0 && settings.read_error != ENOENT) {
    problems.add().add("the settings file cannot be read: %s",
                       std::strerror(settings.read_error));  // NOLINT(concurrency-mt-unsafe)
  } else if (gatewayform::compose_page(form, settings, change, problems)) {
    if (!change.changes_nothing()) {
      const gatesettings::WriteResult written =
          gatesettings::write_settings_change(path.c_str(), change.record(), change.keys());
      if (!written.ok) {
        say("the settings file could not be written");
        gatewayform::write_answer_page(
            out, files,
            {gatewayform::Answer::not_written, nullptr,
             std::strerror(written.error)});  // NOLINT(concurrency-mt-unsafe): one thread
        return;
      }
    }
    gatewayform::write_answer_page(out, files,
                                   {gatewayform::Answer::saved, nullptr, change.record(),
                                    !settings_disk::mounted(), change.keys()});
    return;
  }
  say("settings refused");
  gatewayform::write_answer_page(out, files, {gatewayform::Answer::refused, &problems, {}});
}

}  // namespace

int main() {
  // Before anything is opened: the reply goes to descriptor 1, never into a
  // settings file that took its number.
  (void)standard_streams::ensure_open();
  // A client that goes away must not end the program halfway through a write.
  (void)std::signal(SIGPIPE, SIG_IGN);

  gatewayform::CgiOutput out{STDOUT_FILENO};
  const device::Path header{"/www/pages/header.html"};
  const device::Path footer{"/www/pages/footer.html"};
  const gatewayform::PageFiles files{header.c_str(), footer.c_str()};
  const char* method = env("REQUEST_METHOD");
  const char* query = env("QUERY_STRING");

  const webform::Sender sender = request_sender();
  switch (gatewayform::route_request(method, query != nullptr ? query : "", sender)) {
    case gatewayform::Route::header_only:
      gatewayform::write_html_header(out);
      return 0;
    case gatewayform::Route::status: {
      gatestatus::GatewayStatus status;
      const gatestatus::StatusResult result = gatestatus::read_status(status);
      gatewayform::write_status_json(out, result, status, settings_disk::mounted());
      return 0;
    }
    case gatewayform::Route::serial: {
      const device::Path path{settings_file};
      gatesettings::SettingsText settings;
      gatesettings::read_settings(path.c_str(), settings);
      gatewayform::write_serial_json(out, settings);
      return 0;
    }
    case gatewayform::Route::refused:
      say(sender == webform::Sender::other_site ? "cross-site request refused"
                                                : "request from an unknown page refused");
      gatewayform::write_answer_page(
          out, files,
          {gatewayform::Answer::refused_sender, nullptr, webform::refusal_reason(sender)});
      return 0;
    case gatewayform::Route::use_post:
      gatewayform::write_answer_page(out, files, {gatewayform::Answer::use_post, nullptr, {}});
      return 0;
    case gatewayform::Route::unknown:
      gatewayform::write_answer_page(out, files, {gatewayform::Answer::bad_request, nullptr, {}});
      return 0;
    case gatewayform::Route::wrong_method:
      gatewayform::write_answer_page(out, files, {gatewayform::Answer::wrong_method, nullptr, {}});
      return 0;
    case gatewayform::Route::submission:
      break;
  }

  // A POST: its form is the body, nothing else.
  const webform::BodyPlan plan =
      webform::plan_body(method, env("CONTENT_TYPE"), env("CONTENT_LENGTH"));
  std::array<char, webform::body_size> body{};
  if (plan.use != webform::BodyUse::form ||
      !webform::read_body(STDIN_FILENO, std::span<char>(body.data(), plan.length),
                          std::chrono::steady_clock::now() + webform::body_limit)) {
    say("request body refused");
    gatewayform::write_answer_page(out, files, {gatewayform::Answer::bad_request, nullptr, {}});
    return 0;
  }
  const std::string_view form{body.data(), plan.length};
  if (gatewayform::submission_kind(form) == gatewayform::Submission::restart) {
    gatewayform::write_answer_page(out, files,
                                   {restart_answer(gatestatus::request_restart()), nullptr, {}});
    return 0;
  }
  save_page(out, files, form);
  return 0;
}
