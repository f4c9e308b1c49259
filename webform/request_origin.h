// Whether a submission comes from the device's own pages. Any web page the
// administrator has open can make the browser send a request to the device
// (an <img> with a query, an auto-submitting form); the browser then says
// where it comes from in the headers Sec-Fetch-Site, Origin and Referer. A
// request that names another site in any of them is refused. A request that
// carries none of them (a script, curl) is served: there is no browser to be
// misused.
#pragma once

#include <string_view>

namespace webform {

// The request headers the decision looks at, as the web server hands them to
// a CGI program (HTTP_SEC_FETCH_SITE, HTTP_ORIGIN, HTTP_REFERER, HTTP_HOST);
// nullptr for a header the request did not carry.
struct RequestOrigin {
  const char* sec_fetch_site = nullptr;
  const char* origin = nullptr;
  const char* referer = nullptr;
  const char* host = nullptr;
};

// The host and port part of a URL ("http://user@host:8080/x?y" gives
// "host:8080"); empty when the text is not an absolute URL.
std::string_view url_authority(std::string_view url);

// True when the request was sent by another site: Sec-Fetch-Site is
// "cross-site", or an Origin or Referer names another host and port than Host
// (compared without regard to case), or names one while Host is missing. An
// Origin of "null" (a sandboxed frame, a data: page) names no host of ours.
bool is_cross_site(const RequestOrigin& request);

}  // namespace webform
