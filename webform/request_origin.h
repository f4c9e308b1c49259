// Who sent a request: a script, the device's own page, or another site's page
// through the administrator's browser. Any page the administrator has open
// can make the browser send a request to the device, and the browser's saved
// login goes along with a top-level navigation. Over plain http to a LAN
// address a browser sends no Sec-Fetch-* headers, and a page can strip
// Referer; but a POST from a browser always carries Origin. So a change is
// served only from a script (none of these headers) or from a page whose
// Origin (or, without one, Referer) names the device itself: the scheme, host
// and port the request came to, where that host is a name no other site can
// stand for (DNS rebinding): an IP address, "localhost", or a name the device
// is told it has (the setting "names" of the section "Web").
#pragma once

#include <string_view>

namespace webform {

// The request headers the decision looks at, as the web server hands them to
// a CGI program; nullptr for a header or variable the request did not carry.
struct RequestOrigin {
  const char* sec_fetch_site = nullptr;  // HTTP_SEC_FETCH_SITE
  const char* sec_fetch_mode = nullptr;  // HTTP_SEC_FETCH_MODE
  const char* origin = nullptr;          // HTTP_ORIGIN
  const char* referer = nullptr;         // HTTP_REFERER
  const char* host = nullptr;            // HTTP_HOST
  const char* https = nullptr;           // HTTPS: "on" behind TLS
};

enum class Sender {
  script,        // none of the browser's headers: curl, a script
  own_page,      // a page of the device, reached under a name it trusts
  other_site,    // another site's page: Sec-Fetch-Site other than same-origin
                 // or none, or an Origin or Referer naming another scheme,
                 // host or port than the request's own (or "null")
  unknown_name,  // a page that reached the device by a name it does not know:
                 // a DNS-rebinding page, or a name missing from the setting
  unnamed,       // a browser that says neither Origin nor Referer
};

// Judges the request. `known_names`: the device's names from its setting,
// separated by commas or blanks (host names without a port, any case).
Sender judge_sender(const RequestOrigin& request, std::string_view known_names);

// A change (a save, a restart) is served from a script or the device's own
// page only.
constexpr bool may_change(Sender sender) {
  return sender == Sender::script || sender == Sender::own_page;
}

// A read (what is stored, the status) is refused only to another site's page:
// it changes nothing, and the login guards it.
constexpr bool may_read(Sender sender) { return sender != Sender::other_site; }

// Why a request of this sender is refused, for the reply page and the log.
std::string_view refusal_reason(Sender sender);

// The host and port part of a URL ("http://user@host:8080/x?y" gives
// "host:8080"); empty when the text is not an absolute URL.
std::string_view url_authority(std::string_view url);

// Whether the host part of an authority (no port) is a literal IPv4 address
// (four decimal numbers up to 255) or an IPv6 address in brackets.
bool is_address_literal(std::string_view host);

}  // namespace webform
