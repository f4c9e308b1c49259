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
inline constexpr std::string_view form_close =
    "<input type=submit value=\"OK\" style='height: 25px; width: 100px'>\n"
    "</form>\n";

// Writes the CGI header alone, the reply to a request that stores nothing.
void write_cgi_header(int out_fd);

// Writes the page to out_fd. The page files are copied through a fixed buffer
// whatever their size. Without a header file the page is the CGI header alone;
// without a footer file it ends after the form. `saved` picks the form's
// second line. Prints the header file's size ("fstatus.st_size"), -1 when it
// has none. Stops writing when out_fd fails (the client went away).
void write_confirmation_page(int out_fd, const char* header_path, const char* footer_path,
                             bool saved);

}  // namespace tunnelform
