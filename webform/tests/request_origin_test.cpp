/*
 * Tests the origin check from its parts up. url_authority is run on many URL shapes, and
 * judge_sender on the headers a browser, a script or a forged request sends. Further cases cover
 * may_change and may_read for each sender, the separators of the name list, and which hosts count
 * as address literals.
 */
#include "request_origin.h"

#include <gtest/gtest.h>

#include <string_view>

namespace webform {
namespace {

TEST(UrlAuthority, HostAndPortOfAnAbsoluteUrl) {
  // The path is cut at "/" before "@" is looked for, so "evil.example/@router.lan" still gives
  // evil.example. "://router.lan" gives nothing because a scheme of length zero is refused.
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

// The fields after host stay nullptr unless a row gives them, so https is "on" only in the two TLS
// rows.
struct SenderCase {
  const char* what;
  RequestOrigin request;
  Sender sender;
};

// What Chromium, Firefox, scripts and forged requests send, and who the
// device takes each for. The device is 192.168.1.1:8080 unless said.
TEST(JudgeSender, OnlyThePagesOfTheDeviceItselfAreItsOwn) {
  const char* host = "192.168.1.1:8080";
  const char* own = "http://192.168.1.1:8080";
  const char* own_page = "http://192.168.1.1:8080/config/ipsec.shtml";
  // A different address on the same subnet: only the host differs from the device's, so the Origin
  // comparison alone refuses it.
  const char* attacker = "http://192.168.1.66";
  const SenderCase cases[] = {
      // Scripts and curl send none of the browser's headers.
      {"no headers", {nullptr, nullptr, nullptr, nullptr, host}, Sender::script},
      {"no headers and no host", {}, Sender::script},
      // The device's own page, as browsers submit it over plain http to a
      // LAN address (no Sec-Fetch-*) and to localhost (with them).
      {"own form POST on the LAN", {nullptr, nullptr, own, own_page, host}, Sender::own_page},
      {"own form POST, Sec-Fetch",
       {"same-origin", "navigate", own, own_page, host},
       Sender::own_page},
      {"own page, no-referrer", {nullptr, nullptr, own, nullptr, host}, Sender::own_page},
      {"own fetch GET", {"same-origin", "cors", nullptr, own_page, host}, Sender::own_page},
      {"typed address", {"none", "navigate", nullptr, own_page, host}, Sender::own_page},
      {"default port left out",
       {nullptr, nullptr, "http://192.168.1.1", nullptr, "192.168.1.1:80"},
       Sender::own_page},
      {"default port in the origin",
       {nullptr, nullptr, "http://192.168.1.1:80", nullptr, "192.168.1.1"},
       Sender::own_page},
      {"IPv6",
       {nullptr, nullptr, "http://[fd00::1]:8080", nullptr, "[fd00::1]:8080"},
       Sender::own_page},
      {"localhost",
       {nullptr, nullptr, "http://LocalHost:8080", nullptr, "localhost:8080"},
       Sender::own_page},
      {"a listed name",
       {nullptr, nullptr, "http://Router.LAN", nullptr, "router.lan"},
       Sender::own_page},
      {"https behind TLS",
       {nullptr, nullptr, "https://192.168.1.1", nullptr, "192.168.1.1", "on"},
       Sender::own_page},
      // Another site's page.
      {"same-site other port",
       {"same-site", "no-cors", nullptr, nullptr, host},
       Sender::other_site},
      {"cross-site img", {"cross-site", "no-cors", nullptr, nullptr, host}, Sender::other_site},
      {"fetch metadata upper case",
       {"Cross-Site", nullptr, nullptr, nullptr, host},
       Sender::other_site},
      {"unknown fetch metadata", {"same-siteish", nullptr, own, nullptr, host}, Sender::other_site},
      {"cross-site form POST", {nullptr, nullptr, attacker, nullptr, host}, Sender::other_site},
      {"other port",
       {nullptr, nullptr, "http://192.168.1.1:9090", nullptr, host},
       Sender::other_site},
      {"no port against 8080",
       {nullptr, nullptr, "http://192.168.1.1", nullptr, host},
       Sender::other_site},
      {"foreign referer",
       {nullptr, nullptr, nullptr, "http://evil.example/page", host},
       Sender::other_site},
      {"host only as a prefix",
       {nullptr, nullptr, "http://192.168.1.1:80801", nullptr, host},
       Sender::other_site},
      {"https origin on http",
       {nullptr, nullptr, "https://192.168.1.1:8080", nullptr, host},
       Sender::other_site},
      {"ftp origin",
       {nullptr, nullptr, "ftp://192.168.1.1:8080", nullptr, host},
       Sender::other_site},
      {"http origin behind TLS",
       {nullptr, nullptr, "http://192.168.1.1", nullptr, "192.168.1.1", "on"},
       Sender::other_site},
      {"origin null", {nullptr, nullptr, "null", nullptr, host}, Sender::other_site},
      {"referer not a URL", {nullptr, nullptr, nullptr, "router", host}, Sender::other_site},
      {"origin but no host", {nullptr, nullptr, own, nullptr, nullptr}, Sender::other_site},
      {"a host with a path", {nullptr, nullptr, "http://a", nullptr, "a/b"}, Sender::other_site},
      {"own origin, foreign referer",
       {nullptr, nullptr, own, "http://evil.example/", host},
       Sender::other_site},
      {"own referer, foreign origin",
       {nullptr, nullptr, "http://evil.example", own_page, host},
       Sender::other_site},
      // DNS rebinding: the page's own name now leads to the device.
      {"rebinding",
       {nullptr, nullptr, "http://rebind.evil", nullptr, "rebind.evil"},
       Sender::unknown_name},
      {"rebinding, referer only",
       {nullptr, nullptr, nullptr, "http://rebind.evil:8080/x", "rebind.evil:8080"},
       Sender::unknown_name},
      {"an address-like name",
       {nullptr, nullptr, "http://1.2.3.4.evil", nullptr, "1.2.3.4.evil"},
       Sender::unknown_name},
      {"a listed name's subdomain",
       {nullptr, nullptr, "http://x.router.lan", nullptr, "x.router.lan"},
       Sender::unknown_name},
      // A browser that names no page: no Origin, and Referer stripped.
      {"Sec-Fetch without origin",
       {"same-origin", "navigate", nullptr, nullptr, host},
       Sender::unnamed},
      {"Sec-Fetch-Mode alone", {nullptr, "navigate", nullptr, nullptr, host}, Sender::unnamed},
  };
  // Every row uses the names "router.lan, gw.example". Sec-Fetch-Site is checked first: any value
  // but same-origin or none, in any case, gives other_site whatever Origin says.
  for (const SenderCase& c : cases) {
    EXPECT_EQ(judge_sender(c.request, "router.lan, gw.example"), c.sender) << c.what;
  }
}

TEST(JudgeSender, WhatMayChangeAndWhatMayRead) {
  EXPECT_TRUE(may_change(Sender::script) && may_change(Sender::own_page));
  for (const Sender refused : {Sender::other_site, Sender::unknown_name, Sender::unnamed}) {
    EXPECT_FALSE(may_change(refused));
    // Each refused sender needs a reason for the reply page; script and own_page get the empty
    // default.
    EXPECT_FALSE(refusal_reason(refused).empty());
  }
  EXPECT_FALSE(may_read(Sender::other_site));
  EXPECT_TRUE(may_read(Sender::unknown_name) && may_read(Sender::unnamed));
}

TEST(JudgeSender, ListedNamesAreWholeNamesAnySeparator) {
  // The host "gw" is neither an address nor localhost, so the outcome rests on the name list
  // alone.
  const RequestOrigin gw{nullptr, nullptr, "http://gw", nullptr, "gw"};
  // Names are split at commas, blanks and tabs, and each one is compared whole, in any case.
  for (const char* names : {"gw", " gw ", "a,gw", "a gw,b", "a,\tGW"}) {
    EXPECT_EQ(judge_sender(gw, names), Sender::own_page) << names;
  }
  // "g", "gw2" and "gw.lan" miss because a name must match in full. "a,,b" holds only other names,
  // and "," holds none.
  for (const char* names : {"", "g", "gw2", "a,,b", "gw.lan", ","}) {
    EXPECT_EQ(judge_sender(gw, names), Sender::unknown_name) << names;
  }
}

TEST(IsAddressLiteral, DottedQuadsAndBracketedIpv6Only) {
  for (const char* yes : {"192.168.1.1", "0.0.0.0", "255.255.255.255", "[::1]", "[fd00::1]",
                          "[::ffff:192.168.1.1]"}) {
    EXPECT_TRUE(is_address_literal(yes)) << yes;
  }
  for (const char* no :
       {"", "192.168.1", "192.168.1.1.", "1.2.3.256", "1.2.3.4.evil", "1..2.3", "a.b.c.d",
        "1.2.3.1234", "::1", "[]", "[::g]", "[router]", "192.168.1.1:80"}) {
    EXPECT_FALSE(is_address_literal(no)) << no;
  }
}

}  // namespace
}  // namespace webform
