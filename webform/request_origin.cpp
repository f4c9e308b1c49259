#include "request_origin.h"

#include <cstddef>

#include "ascii_case.h"
#include "text_part.h"

namespace webform {
namespace {

// A host and a port, the port filled in from the scheme where the text has
// none ("router.lan" over http is "router.lan" and "80").
struct HostPort {
  std::string_view host;
  std::string_view port;
};

HostPort split_authority(std::string_view authority, std::string_view default_port) {
  // The port follows the last ":" that is not inside an IPv6 address's brackets.
  const std::size_t colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  HostPort split{authority, {}};
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    split = {basics::text_part(authority, 0, colon), basics::text_part(authority, colon + 1)};
  }
  if (split.port.empty()) {
    split.port = default_port;
  }
  return split;
}

bool same_place(const HostPort& a, const HostPort& b) {
  return !a.host.empty() && basics::same_text_any_case(a.host, b.host) && a.port == b.port;
}

// Whether a page's URL (an Origin or a Referer) names the device as the
// request reached it: the same scheme, host and port.
bool names_this_device(std::string_view url, std::string_view scheme, const HostPort& device,
                       std::string_view default_port) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos ||
      !basics::same_text_any_case(basics::text_part(url, 0, scheme_end), scheme)) {
    return false;
  }
  return same_place(split_authority(url_authority(url), default_port), device);
}

bool is_decimal_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) {
    return false;
  }
  int value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool is_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = host.find('.');
    if ((part < 3) == (dot == std::string_view::npos) ||
        !is_decimal_octet(basics::text_part(host, 0, dot))) {
      return false;
    }
    host = part < 3 ? basics::text_part(host, dot + 1) : std::string_view{};
  }
  return true;
}

bool is_ipv6_in_brackets(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') {
    return false;
  }
  for (const char c : basics::text_part(host, 1, host.size() - 2)) {
    const char lower = basics::ascii_lower(c);
    if (!((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f') || c == ':' || c == '.')) {
      return false;
    }
  }
  return host.find(':') != std::string_view::npos;
}

bool is_listed(std::string_view names, std::string_view host) {
  constexpr std::string_view separators = ", \t";
  while (!names.empty()) {
    const std::size_t start = names.find_first_not_of(separators);
    if (start == std::string_view::npos) {
      return false;
    }
    names.remove_prefix(start);
    const std::size_t end = names.find_first_of(separators);
    if (basics::same_text_any_case(basics::text_part(names, 0, end), host)) {
      return true;
    }
    names = end == std::string_view::npos ? std::string_view{} : basics::text_part(names, end);
  }
  return false;
}

// A host no other site can make a browser send: no DNS-rebinding page has
// an address for its origin, "localhost" never leaves the machine, and the
// listed names are the device's own.
bool is_trusted_host(std::string_view host, std::string_view known_names) {
  return is_address_literal(host) || basics::same_text_any_case(host, "localhost") ||
         is_listed(known_names, host);
}

}  // namespace

std::string_view url_authority(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return {};
  }
  url.remove_prefix(scheme_end + 3);
  url = basics::text_part(url, 0, url.find_first_of("/?#"));
  // A user name and password before "@" are not part of the host.
  const std::size_t at = url.rfind('@');
  if (at != std::string_view::npos) {
    url.remove_prefix(at + 1);
  }
  return url;
}

bool is_address_literal(std::string_view host) {
  return is_ipv4(host) || is_ipv6_in_brackets(host);
}

Sender judge_sender(const RequestOrigin& request, std::string_view known_names) {
  if (request.sec_fetch_site != nullptr &&
      !basics::same_text_any_case(request.sec_fetch_site, "same-origin") &&
      !basics::same_text_any_case(request.sec_fetch_site, "none")) {
    return Sender::other_site;
  }
  if (request.origin == nullptr && request.referer == nullptr) {
    const bool browser = request.sec_fetch_site != nullptr || request.sec_fetch_mode != nullptr;
    return browser ? Sender::unnamed : Sender::script;
  }
  const bool tls = request.https != nullptr && basics::same_text_any_case(request.https, "on");
  const std::string_view scheme = tls ? "https" : "http";
  const std::string_view default_port = tls ? "443" : "80";
  const std::string_view host_header = request.host != nullptr ? request.host : "";
  if (host_header.find_first_of("/?#@ ") != std::string_view::npos) {
    return Sender::other_site;
  }
  const HostPort device = split_authority(host_header, default_port);
  // Each header that names a page must name this device.
  const auto names_another = [&](const char* page) {
    return page != nullptr && !names_this_device(page, scheme, device, default_port);
  };
  if (names_another(request.origin) || names_another(request.referer)) {
    return Sender::other_site;
  }
  return is_trusted_host(device.host, known_names) ? Sender::own_page : Sender::unknown_name;
}

std::string_view refusal_reason(Sender sender) {
  switch (sender) {
    case Sender::other_site:
      return "the request came from another site's page";
    case Sender::unknown_name:
      return "the device was reached by a name it does not know as its own: use its address, or "
             "add the name to names= in the section [Web] of the settings file";
    case Sender::unnamed:
      return "the browser did not say which page sent the request (no Origin, no Referer)";
    default:
      return "";
  }
}

}  // namespace webform
