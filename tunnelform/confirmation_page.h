// The page the web server sends back after a submission: the reply's head,
// the device's page header file, a short form saying what happened with an OK
// button back to the settings page, and the page footer file.
#pragma once

#include <string_view>

namespace tunnelform {

inline constexpr std::string_view form_open = "<form action=\"/config/ipsec.shtml\" method=POST>\n";
inline constexpr std::string_view saved_line =
    "IPSec configuration successfully save and apply</br>\n";
inline constexpr std::string_view not_saved_line =
    "IPSec configuration could not be saved and was not applied</br>\n";
// After saved_line when the settings partition is missing.
inline constexpr std::string_view until_power_off_line =
    "<strong>Stored until power-off only:</strong> the settings partition (/media/realroot) is "
    "not mounted, so these settings are lost when the device is switched off or restarted</br>\n";
inline constexpr std::string_view form_close =
    "<input type=submit value=\"OK\" style='height: 25px; width: 100px'>\n"
    "</form>\n";

// What became of a request; each but `saved` stored nothing and applies
// nothing, and its page gives the reason under the "could not be saved" line.
enum class Outcome {
  saved,             // 200
  refused_sender,    // 403: `detail` says why (webform::refusal_reason)
  use_post,          // 405: settings in a GET's query string
  wrong_method,      // 405: PUT, DELETE...
  bad_body,          // 400: a POST body that is not a whole form of ours
  nothing_to_store,  // 400: no IPsec setting in the request
  value_refused,     // 400: a value too long or with a control character
  not_written,       // 500: the settings file did not take the settings
};

// The reply's head alone (200, HTML), the reply to a HEAD request.
void write_head_only(int out_fd);

// Writes the page to out_fd. The page files are copied whole through a fixed
// buffer. Without a header file the page is the reply's head alone; without a
// footer file it ends after the form. Prints the header file's size
// ("fstatus.st_size"), -1 when it has none. Stops writing when out_fd fails
// (the client went away). `until_power_off` adds until_power_off_line after
// a saved one.
void write_confirmation_page(int out_fd, const char* header_path, const char* footer_path,
                             Outcome outcome, std::string_view detail = {},
                             bool until_power_off = false);

}  // namespace tunnelform
