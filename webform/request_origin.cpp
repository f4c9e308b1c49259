#include "request_origin.h"

#include <cstddef>

#include "ascii_case.h"

namespace webform {
namespace {

// A header naming a site (Origin or Referer) that is not this device.
bool names_another_host(const char* header, const char* host) {
  if (header == nullptr) {
    return false;
  }
  const std::string_view authority = url_authority(header);
  return host == nullptr || authority.empty() || !same_text_any_case(authority, host);
}

}  // namespace

std::string_view url_authority(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return {};
  }
  url.remove_prefix(scheme_end + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  // A user name and password before "@" are not part of the host.
  const std::size_t at = url.rfind('@');
  if (at != std::string_view::npos) {
    url.remove_prefix(at + 1);
  }
  return url;
}

bool is_cross_site(const RequestOrigin& request) {
  if (request.sec_fetch_site != nullptr &&
      same_text_any_case(request.sec_fetch_site, "cross-site")) {
    return true;
  }
  return names_another_host(request.origin, request.host) ||
         names_another_host(request.referer, request.host);
}

}  // namespace webform
