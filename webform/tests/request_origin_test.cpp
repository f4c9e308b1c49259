#include "request_origin.h"

#include <gtest/gtest.h>

#include <string_view>

namespace webform {
namespace {

TEST(UrlAuthority, HostAndPortOfAnAbsoluteUrl) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"http://192.168.1.1", "192.168.1.1"},
      {"http://192.168.1.1:8080/config/ipsec.shtml?x=1", "192.168.1.1:8080"},
      {"https://router.lan#top", "router.lan"},
      {"http://admin:pw@router.lan/x", "router.lan"},
      {"http://evil.example/@router.lan", "evil.example"},
      {"null", ""},
      {"/config/ipsec.shtml", ""},
      {"://router.lan", ""},
      {"", ""},
  };
  for (const auto& [url, authority] : cases) {
    EXPECT_EQ(url_authority(url), authority) << url;
  }
}

struct OriginCase {
  const char* what;
  RequestOrigin request;
  bool cross_site;
};

TEST(IsCrossSite, RefusesWhatAnotherSiteSends) {
  const char* host = "192.168.1.1:8080";
  const char* own_page = "http://192.168.1.1:8080/config/ipsec.shtml";
  const OriginCase cases[] = {
      // Scripts and curl send none of these.
      {"no headers", {nullptr, nullptr, nullptr, host}, false},
      {"no headers and no host", {}, false},
      // The device's own page, as Chromium submits it.
      {"own form POST", {"same-origin", "http://192.168.1.1:8080", own_page, host}, false},
      {"own page GET", {"same-origin", nullptr, own_page, host}, false},
      {"typed address", {"none", nullptr, nullptr, host}, false},
      {"host in other case", {nullptr, "http://ROUTER.lan", nullptr, "router.lan"}, false},
      {"same-site subdomain", {"same-site", nullptr, nullptr, host}, false},
      // Another site's <img> and auto-submitting form.
      {"img GET", {"cross-site", nullptr, "http://127.0.0.2:9000/", host}, true},
      {"fetch metadata alone", {"cross-site", nullptr, nullptr, host}, true},
      {"fetch metadata upper case", {"Cross-Site", nullptr, nullptr, host}, true},
      {"form POST", {"cross-site", "http://127.0.0.2:9000", nullptr, host}, true},
      // Older browsers without fetch metadata.
      {"foreign origin", {nullptr, "http://evil.example", nullptr, host}, true},
      {"other port", {nullptr, "http://192.168.1.1:9090", nullptr, host}, true},
      {"foreign referer", {nullptr, nullptr, "http://evil.example/page", host}, true},
      {"host only as a prefix", {nullptr, "http://192.168.1.1:80801", nullptr, host}, true},
      {"origin null", {nullptr, "null", nullptr, host}, true},
      {"referer not a URL", {nullptr, nullptr, "router", host}, true},
      {"origin but no host", {nullptr, "http://192.168.1.1:8080", nullptr, nullptr}, true},
      // Each header that names a site must name this one.
      {"own origin, foreign referer",
       {nullptr, "http://192.168.1.1:8080", "http://evil.example/", host},
       true},
      {"own referer, foreign origin", {nullptr, "http://evil.example", own_page, host}, true},
  };
  for (const OriginCase& c : cases) {
    EXPECT_EQ(is_cross_site(c.request), c.cross_site) << c.what;
  }
}

}  // namespace
}  // namespace webform
