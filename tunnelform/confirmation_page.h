// The page the web server sends back after a submission: the CGI header, the
// device's page header file, a short form confirming the result with an OK
// button back to the settings page, and the page footer file.
#pragma once

#include <string_view>

namespace tunnelform {

inline constexpr std::string_view cgi_header = "Content-Type: text/html\n\n";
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

// Writes the CGI header alone, the reply to a request that stores nothing.
void write_cgi_header(int out_fd);

// Writes the page to out_fd. The page files are copied through a fixed buffer
// whatever their size. Without a header file the page is the CGI header alone;
// without a footer file it ends after the form. `saved` picks the form's
// second line; `until_power_off` adds until_power_off_line after a saved one.
// Prints the header file's size ("fstatus.st_size"), -1 when it
// has none. Stops writing when out_fd fails (the client went away).
void write_confirmation_page(int out_fd, const char* header_path, const char* footer_path,
                             bool saved, bool until_power_off = false);

}  // namespace tunnelform
